// The client's removal of chunk framing.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "service_client/Reply.h"

namespace {

// Linear in the body; the decoded body is never longer. A 1 MiB body takes
// under 1 ms and 2 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 200, 1 << 20, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray chunked = FuzzBytes(data, size);
    QByteArray body;
    if (DecodeChunkedBody(chunked, &body))
        FUZZ_CHECK(body.size() <= chunked.size());
    fuzzBound.check(size);
    return 0;
}
