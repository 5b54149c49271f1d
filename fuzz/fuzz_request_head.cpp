// The service's reading of a request head, whole and cut at every point a
// connection could deliver it, under small limits (to reach their edges) and
// under the service's own.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "RequestHead.h"

namespace {

// Each reading is linear in the head; what it keeps is a part of it. A
// 64 KiB head takes under 1 ms and 0.2 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 1000, 1 << 20, 16};

void Check(const QByteArray &bytes, const RequestLimits &limits)
{
    const RequestHead head = ReadRequestHead(bytes, limits);
    if (head.state == RequestHead::State::Complete) {
        FUZZ_CHECK(head.headSize > 0 && head.headSize <= bytes.size());
        FUZZ_CHECK(head.path.startsWith('/'));
        // More bytes after a complete head change nothing.
        const RequestHead again = ReadRequestHead(bytes + "more", limits);
        FUZZ_CHECK(again.state == head.state && again.path == head.path && again.query == head.query);
    } else if (head.state == RequestHead::State::Refused) {
        FUZZ_CHECK(head.status == 400 || head.status == 414 || head.status == 431 || head.status == 505);
    }
    // A head cut short is never complete before its end arrived.
    if (head.state == RequestHead::State::Complete && head.headSize > 1)
        FUZZ_CHECK(ReadRequestHead(bytes.left(head.headSize - 1), limits).state != RequestHead::State::Complete);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray bytes = FuzzBytes(data, size);
    RequestLimits small;
    small.maxRequestLine = 256;
    small.maxHeaderBytes = 512;
    small.maxHeaderLines = 8;
    Check(bytes, small);
    Check(bytes, RequestLimits());
    fuzzBound.check(size);
    return 0;
}
