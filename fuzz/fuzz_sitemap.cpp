// The service's streaming sitemap reader on any bytes (plain XML, gzip, or
// neither), cut into pieces as a site could send them; the first byte
// chooses the size of the pieces. What it hands over stays within its
// bounds, and each address it keeps lies on the site.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "SitemapParser.h"
#include "SitemapReading.h"

namespace {

const QString Origin = QStringLiteral("http://www.site.example");

// The service reads this much of one file (its default sitemap-bytes-per-file).
constexpr qint64 FileBound = 50 * 1048576;

// Work linear in the bytes read (the input and what was inflated from it);
// a heap that does not grow with them beyond the input's own copy, since the
// reader holds a step of the document and one token at a time, never the
// document. Under the sanitizers a friendly 1 MiB urlset takes 110 ms (fed
// in 4 KiB pieces) to 265 ms (byte by byte, short entries) and 1.5 MB of
// heap, 8.6 MiB read from a 0.4 MB gzip file (until 100,000 entries) 750 ms
// and 0.9 MB: the work bound leaves about eight times that, the heap three.
constexpr FuzzBoundLimits Limits {100, 2000, 4 << 20, 1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const FuzzBound fuzzBound(Limits, size);
    static const qsizetype steps[] = {1, 2, 3, 7, 64, 512, 4096, 1 << 20};
    const qsizetype step = steps[data[0] % (sizeof(steps) / sizeof(steps[0]))];
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    const qint64 bound = FileBound;
    int entries = 0;
    SitemapParser parser(bound, [&entries](SitemapParser::Kind kind, const SitemapParser::Entry &entry) {
        FUZZ_CHECK(kind != SitemapParser::Kind::Unknown);
        FUZZ_CHECK(entry.loc.size() <= SitemapParser::MaxTextLength);
        FUZZ_CHECK(entry.lastmod.size() <= SitemapParser::MaxTextLength);
        const QString page = PageOnSite(entry.loc.toString(), Origin, 80);
        FUZZ_CHECK(page.isEmpty() || (page.startsWith(Origin + QLatin1Char('/')) && page.size() <= 2048 + 1));
        const QDateTime lastmod = ParseW3cDate(entry.lastmod.toString());
        FUZZ_CHECK(!lastmod.isValid() || lastmod.timeSpec() == Qt::UTC);
        // A publication date only comes with a urlset's entry.
        FUZZ_CHECK(entry.published.size() <= SitemapParser::MaxTextLength);
        FUZZ_CHECK(entry.published.isEmpty() || kind == SitemapParser::Kind::UrlSet);
        const QDateTime published = ParseW3cDate(entry.published);
        FUZZ_CHECK(!published.isValid() || published.timeSpec() == Qt::UTC);
        return ++entries < 100000;
    });
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!parser.feed(bytes.constData() + at, qMin(step, bytes.size() - at)))
            break;
    }
    parser.finish();
    FUZZ_CHECK(parser.bytes() <= bound);
    FUZZ_CHECK(parser.stop() != SitemapParser::Stop::None || parser.kind() != SitemapParser::Kind::Unknown);
    FUZZ_CHECK(parser.problem().isEmpty() == (parser.stop() == SitemapParser::Stop::None));
    fuzzBound.check(qMax(size, size_t(parser.bytes())));
    return 0;
}
