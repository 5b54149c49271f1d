#pragma once

#include "SettingRows.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

// Reading sites (the home page for feeds, robots.txt, sitemaps, the key
// file): a transport budget of its own, apart from the engines', the bounds
// of what one site may cost, and which sites may be read at all.
struct SiteSettings
{
    // Only public addresses are read unless this is set (tests and loopback
    // demonstrations).
    bool allowPrivateSites = false;
    // Fixed addresses of site names, used before the system's resolver
    // ("site-host = name address"): lets a demonstration name a site on this
    // machine without any DNS. The address check above still applies to them.
    QHash<QString, QHostAddress> siteHosts;
    QList<int> sitePorts = {80, 443};      // the ports a submitted site address may name
    int maxSiteReads = 64;                 // site requests in flight at once, all sites
    double siteReadsPerSecond = 5.0;       // pace per site origin; 0 = unpaced
    int siteReadBurst = 5;                 // requests an idle site origin may take at once
    double siteReadsPerSecondOwned = 20.0; // pace of a site whose key file holds its key
    // What reading one site may cost it (body bytes on the wire; 0 = no bound).
    int siteBytesPerReading = 128 * 1048576;  // while one submission reads it
    int siteBytesPerSiteHour = 256 * 1048576; // in a clock hour, all submissions
    int siteReadsSharePerNetwork = 25;        // percent of max-site-reads one client network may hold
    int siteReadMinBytesPerSecond = 1024;     // a slower read is dropped ...
    int siteReadMinRateAfterMs = 5000;        // ... once this long has passed
    int robotsTimeLimitMs = 3000;             // robots.txt: its own time limit
    int robotsMaxBytes = 512 * 1024;          // and size limit
    int siteCacheBytes = 64 * 1048576;        // answers kept for conditional requests
    // Bounds of reading a site's sitemaps.
    int sitemapUrlsPerFile = 50000;         // entries read from one file
    int sitemapBytesPerFile = 50 * 1048576; // uncompressed bytes read from one file
    int sitemapFilesPerSite = 200;          // urlset files read per site (indexes not counted)
    int sitemapUrlsPerSite = 1000000;       // entries kept per site
    int siteReadingMemoryMiB = 512;         // all sitemap readings at once (pages, reading state)
    // The robots.txt group and agent-named robots directives obeyed (a
    // product token, or "*" for what is said to all robots only).
    QString robotsAgent = QStringLiteral("*");
};

SettingRows SiteSettingKeys(SiteSettings *settings);
