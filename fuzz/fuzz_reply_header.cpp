// The client's header cut of a complete reply, with its chunked decoding.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "service_client/Reply.h"

namespace {

// Linear in the reply; it keeps the reply a few times over at most. A 1 MiB
// reply takes 2 ms and 4.2 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 200, 1 << 20, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray bytes = FuzzBytes(data, size);
    const HttpReply copied = CutReplyHeader(bytes);
    const HttpReply moved = CutReplyHeader(QByteArray(bytes));
    // Both forms read the same reply.
    FUZZ_CHECK(copied.ok == moved.ok && copied.body == moved.body && copied.statusLine == moved.statusLine);
    FUZZ_CHECK(copied.ok || !copied.problem.isEmpty());
    FUZZ_CHECK(copied.body.size() <= bytes.size());
    fuzzBound.check(size);
    return 0;
}
