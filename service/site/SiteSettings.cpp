/*
 * Ties each site setting's key to a field of SiteSettings, with the range or check its value must
 * pass. The rows write straight into the struct, and the two custom ones check before they write,
 * so a value they refuse leaves the field as it was.
 */
#include "SiteSettings.h"

#include <QRegularExpression>

// The rows keep pointers into *s, so it must outlive them. Ranges start at 0 where 0 lifts a bound
// or turns something off, as for site-bytes-per-reading; robots-max-bytes starts at 1024 and so
// cannot be lifted.
SettingRows SiteSettingKeys(SiteSettings *s)
{
    return {
        YesNoRow("allow-private-sites", &s->allowPrivateSites),
        CustomRow("site-host", {},
                  [s](const QString &value) {
                      const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                      // Allows 1 to 253 characters, beginning and ending with a letter or digit.
                      static const QRegularExpression name(QStringLiteral("^[a-z0-9]([a-z0-9.-]{0,251}[a-z0-9])?$"));
                      const QHostAddress address(parts.value(1));
                      // The count is tested first, so at(0) is reached only with two parts; a
                      // missing address has already become a null one through value(1).
                      if (parts.size() != 2 || !name.match(parts.at(0).toLower()).hasMatch() || address.isNull())
                          return QStringLiteral("site-host takes a host name and an IP address");
                      s->siteHosts.insert(parts.at(0).toLower(), address);
                      return QString();
                  }),
        PortListRow("site-ports", &s->sitePorts),
        IntegerRow("max-site-reads", &s->maxSiteReads, 1, 100000),
        RateRow("site-reads-per-second", &s->siteReadsPerSecond),
        IntegerRow("site-read-burst", &s->siteReadBurst, 1, 100000),
        RateRow("site-reads-per-second-owned", &s->siteReadsPerSecondOwned),
        IntegerRow("site-bytes-per-reading", &s->siteBytesPerReading, 0, 2147483647),
        IntegerRow("site-bytes-per-site-per-hour", &s->siteBytesPerSiteHour, 0, 2147483647),
        IntegerRow("site-reads-share-per-network", &s->siteReadsSharePerNetwork, 0, 100),
        IntegerRow("site-read-min-bytes-per-second", &s->siteReadMinBytesPerSecond, 0, 1073741824),
        IntegerRow("site-read-min-rate-after-ms", &s->siteReadMinRateAfterMs, 100, 600000),
        IntegerRow("robots-time-limit-ms", &s->robotsTimeLimitMs, 100, 120000),
        IntegerRow("robots-max-bytes", &s->robotsMaxBytes, 1024, 52428800),
        IntegerRow("site-cache-bytes", &s->siteCacheBytes, 0, 2147483647),
        IntegerRow("sitemap-urls-per-file", &s->sitemapUrlsPerFile, 1, 50000000),
        IntegerRow("sitemap-bytes-per-file", &s->sitemapBytesPerFile, 1024, 1073741824),
        IntegerRow("sitemap-files-per-site", &s->sitemapFilesPerSite, 1, 100000),
        IntegerRow("sitemap-urls-per-site", &s->sitemapUrlsPerSite, 1, 100000000),
        IntegerRow("site-reading-memory", &s->siteReadingMemoryMiB, 16, 1048576),
        CustomRow("robots-agent", s->robotsAgent,
                  [s](const QString &value) {
                      // "my-bot" passes; "bot2" and an empty value do not.
                      static const QRegularExpression token(QStringLiteral("^(\\*|[A-Za-z_-]{1,64})$"));
                      if (!token.match(value).hasMatch())
                          return QStringLiteral("robots-agent must be * or 1 to 64 of A-Z a-z _ -");
                      s->robotsAgent = value;
                      return QString();
                  }),
    };
}
