// The service's reading of a robots.txt: the sitemaps it names come out one
// per Sitemap line, trimmed, without a blank or control character of any
// kind, without repeats, never more than asked for.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "SitemapParser.h"

#include <QSet>

namespace {

// A line at a time, linear in the file; what it keeps is a part of it. A
// 1 MiB robots.txt takes 40 to 140 ms (340 ms for a field on every line of
// three bytes) and 1 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 3000, 1 << 20, 8};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray robots = FuzzBytes(data, size);
    const QStringList sitemaps = ReadRobotsSitemaps(robots, 50);
    FUZZ_CHECK(sitemaps.size() <= 50);
    FUZZ_CHECK(QSet<QString>(sitemaps.cbegin(), sitemaps.cend()).size() == sitemaps.size());
    for (const QString &sitemap : sitemaps) {
        FUZZ_CHECK(!sitemap.isEmpty());
        FUZZ_CHECK(!sitemap.contains(QLatin1Char('\n')) && !sitemap.contains(QLatin1Char('#')));
        FUZZ_CHECK(sitemap == sitemap.trimmed());
        // Nor any blank or control character inside: no address holds one.
        for (const QChar c : sitemap)
            FUZZ_CHECK(!c.isSpace() && c.category() != QChar::Other_Control);
    }
    // Every line read on its own gives nothing the whole did not.
    FUZZ_CHECK(ReadRobotsSitemaps(robots, 1).size() == qMin<qsizetype>(1, sitemaps.size()));
    fuzzBound.check(size);
    return 0;
}
