// The service's reading of an engine's answer, fed in pieces as a connection
// delivers it; the first byte chooses the piece size (its low six bits) and
// the limits: small ones, to reach their edges, or the service's own
// (256 KiB of body, 64 KiB of header) when 0x40 is set.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "HttpResponseParser.h"

namespace {

// Linear in the answer, fed piece by piece; it keeps at most the answer,
// each header field a few dozen bytes of list beside its text. Under the
// sanitizers a 256 KiB body of one-byte chunks fed byte by byte takes 67 ms
// and 0.4 MB, 64 KiB of 6,000 header fields 16 ms and 1.9 MB.
constexpr FuzzBoundLimits Limits {50, 2000, 1 << 20, 128};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const FuzzBound fuzzBound(Limits, size);
    const qsizetype piece = qsizetype(data[0] % 64) + 1;
    const bool serviceLimits = (data[0] & 0x40) != 0;
    const qint64 maxBody = serviceLimits ? 256 * 1024 : 4096;
    const qsizetype maxHeader = serviceLimits ? 64 * 1024 : 1024;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    HttpResponseParser parser(maxBody, maxHeader);
    qsizetype at = 0;
    while (at < bytes.size() && !parser.isComplete() && !parser.hasFailed()) {
        const qsizetype n = qMin(piece, bytes.size() - at);
        const qsizetype used = parser.feed(bytes.constData() + at, n);
        FUZZ_CHECK(used >= 0 && used <= n);
        at += used;
        if (used < n)
            break;
    }
    if (!parser.isComplete() && !parser.hasFailed())
        parser.connectionClosed();
    FUZZ_CHECK(parser.body().size() <= maxBody);
    // The same bytes whole give the same answer.
    HttpResponseParser whole(maxBody, maxHeader);
    whole.feed(bytes);
    if (!whole.isComplete() && !whole.hasFailed())
        whole.connectionClosed();
    FUZZ_CHECK(whole.isComplete() == parser.isComplete());
    if (whole.isComplete())
        FUZZ_CHECK(whole.status() == parser.status() && whole.body() == parser.body());
    fuzzBound.check(size);
    return 0;
}
