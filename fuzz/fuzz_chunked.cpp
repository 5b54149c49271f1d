// The client's removal of chunk framing.
#include "FuzzInput.h"
#include "service_client/Reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray chunked = FuzzBytes(data, size);
    QByteArray body;
    if (DecodeChunkedBody(chunked, &body))
        FUZZ_CHECK(body.size() <= chunked.size());
    return 0;
}
