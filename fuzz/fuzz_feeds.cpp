// The service's feed scanner on a home page (with its character references):
// every feed it names is an absolute http or https address without user
// information or fragment, no longer than a hub takes, in page order without
// repeats, never more than asked for; asking for fewer gives the first of
// the same list. The scan's work is linear in the page and its heap a small
// multiple of it.
#include "FeedDiscovery.h"
#include "FuzzBound.h"
#include "FuzzInput.h"

#include <QSet>

namespace {

// The home page is read up to 256 KiB. A friendly page of that size (text,
// links and alternates of other types all the way) takes about 45 ms and
// 0.3 MB under the sanitizers; one attribute of 256 KiB of "&" 30 ms and
// 2.1 MB. The heap allows for an address held in several forms at once,
// each up to three times its length once percent-encoded.
constexpr FuzzBoundLimits Limits {50, 2000, 2 << 20, 32};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray html = FuzzBytes(data, size);
    const QUrl page(QStringLiteral("https://www.site.example/blog/index.html"));
    const QStringList feeds = FindFeeds(html, page, 20);
    FUZZ_CHECK(feeds.size() <= 20);
    FUZZ_CHECK(QSet<QString>(feeds.cbegin(), feeds.cend()).size() == feeds.size());
    for (const QString &feed : feeds) {
        const QUrl url(feed, QUrl::StrictMode);
        FUZZ_CHECK(url.isValid() && !url.isRelative());
        FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
        FUZZ_CHECK(!url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasFragment());
        FUZZ_CHECK(feed.size() <= 2048);
        // Written fully encoded: no blank, control or other letter is left in it.
        for (const QChar c : feed)
            FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7f);
        // FeedOnSite keeps a feed only on the site's host or its twin.
        if (FeedOnSite(page, url, {80, 443}))
            FUZZ_CHECK(url.host() == QLatin1String("www.site.example") || url.host() == QLatin1String("site.example"));
    }
    const QStringList first = FindFeeds(html, page, 1);
    FUZZ_CHECK(first == feeds.mid(0, 1));
    fuzzBound.check(size);
    return 0;
}
