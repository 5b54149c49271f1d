// The reading of a large site's sitemaps, run by bench/service/bench-sitemaps.sh
// next to the most used sitemap reader of the npm registry. Two modes:
//
//   bench_sitemaps --serve [--files 20] [--urls-per-file 50000]
//       serves a generated site on 127.0.0.1 (robots.txt, a sitemap index,
//       gzip-compressed urlsets) and prints "origin <http://127.0.0.1:port>"
//       and "pages <n>" on standard output; runs until its standard input
//       closes or it is stopped. The site's server for other benchmarks of
//       the whole-site submission as well.
//
//   bench_sitemaps --read <origin> [--pace N]
//       reads that site's sitemaps as the service does (SitemapReading over
//       the site reader, robots.txt first) and prints the pages kept, the
//       counts, the time from start to the last page and the process's
//       peak resident memory. --pace sets site-reads-per-second (default:
//       the configuration's default, 5; 0 = unpaced).
#include "FakeEngine.h"
#include "ServiceConfig.h"
#include "SiteFetcher.h"
#include "SiteFixtures.h"
#include "SitemapReading.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QUrl>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

qint64 PeakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

int Serve(int files, int urlsPerFile)
{
    FakeEngine site;
    site.setRecording(false);
    if (!site.listen()) {
        std::fprintf(stderr, "bench_sitemaps: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(site.port());
    const qint64 pages = ServeGeneratedSite(site, origin, files, urlsPerFile);
    std::printf("origin %s\npages %lld\n", qPrintable(origin), pages);
    std::fflush(stdout);
    // Ends with the standard input: the script that started it is gone.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

int Read(const QString &origin, double pace)
{
    ServiceConfig config;
    config.allowPrivateSites = true; // the site is on loopback
    config.maxTimeoutMs = 120000;
    config.siteReadsPerSecond = pace;
    const QUrl site(origin + QStringLiteral("/"));
    config.sitePorts = {80, 443, site.port(80)};
    SiteFetcher fetcher(SiteFetcherSettings(config));
    SitemapReading reading(fetcher, SitemapLimitsFrom(config));
    QElapsedTimer clock;
    qint64 ms = 0;
    QObject::connect(&reading, &SitemapReading::finished, qApp, [&] {
        ms = clock.elapsed();
        QCoreApplication::quit();
    });
    clock.start();
    reading.start(site, config.maxTimeoutMs);
    QCoreApplication::exec();
    const SitemapOutcome &outcome = reading.outcome();
    const SitemapCounts &c = outcome.counts;
    qint64 withLastmod = 0;
    for (qsizetype i = 0; i < outcome.pages.size(); ++i)
        withLastmod += outcome.pages.lastmod(i) > 0 ? 1 : 0;
    std::printf("pages %lld\nlastmods %lld\nms %lld\npeak_kib %lld\n", qint64(outcome.pages.size()), withLastmod, ms,
                PeakRssKiB());
    std::printf("counts found=%lld offsite=%lld duplicate=%lld over=%lld files=%d failed=%d skipped=%d%s\n", c.found,
                c.offSite, c.duplicate, c.overBound, c.files, c.filesFailed, c.filesSkipped,
                c.timedOut ? " timed-out" : "");
    for (const QString &problem : c.problemFiles)
        std::printf("problem %s\n", qPrintable(problem));
    return c.timedOut ? 2 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("serve"), QStringLiteral("Serve a generated site.")});
    parser.addOption({QStringLiteral("files"), QStringLiteral("Sitemap files of the site."), QStringLiteral("n"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("urls-per-file"), QStringLiteral("Pages per sitemap file."), QStringLiteral("n"),
                      QStringLiteral("50000")});
    parser.addOption({QStringLiteral("read"), QStringLiteral("Read the sitemaps of the site at this origin."),
                      QStringLiteral("origin")});
    parser.addOption({QStringLiteral("pace"), QStringLiteral("Site reads per second and origin (0: unpaced)."),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet(QStringLiteral("serve")))
        return Serve(parser.value(QStringLiteral("files")).toInt(),
                     parser.value(QStringLiteral("urls-per-file")).toInt());
    if (parser.isSet(QStringLiteral("read")))
        return Read(parser.value(QStringLiteral("read")), parser.value(QStringLiteral("pace")).toDouble());
    parser.showHelp(2);
}
