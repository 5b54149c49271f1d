// The service's reading of an engine's answer, fed in pieces as a connection
// delivers it; the first byte chooses the piece size.
#include "FuzzInput.h"
#include "HttpResponseParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = qsizetype(data[0] % 64) + 1;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    HttpResponseParser parser(4096, 1024);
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
    FUZZ_CHECK(parser.body().size() <= 4096);
    // The same bytes whole give the same answer.
    HttpResponseParser whole(4096, 1024);
    whole.feed(bytes);
    if (!whole.isComplete() && !whole.hasFailed())
        whole.connectionClosed();
    FUZZ_CHECK(whole.isComplete() == parser.isComplete());
    if (whole.isComplete())
        FUZZ_CHECK(whole.status() == parser.status() && whole.body() == parser.body());
    return 0;
}
