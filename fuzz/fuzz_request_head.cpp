// The service's reading of a request head, whole and cut at every point a
// connection could deliver it.
#include "FuzzInput.h"
#include "RequestHead.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    RequestLimits limits;
    limits.maxRequestLine = 256;
    limits.maxHeaderBytes = 512;
    limits.maxHeaderLines = 8;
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
    return 0;
}
