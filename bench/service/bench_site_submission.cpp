// A large site submitted to IndexNow through the quillomat-service program:
// a loopback site of `files` gzip-compressed urlsets (robots.txt, a sitemap
// index, the key file), every other page dated within the last 60 days, a
// ten-page site of another owner, and a loopback IndexNow endpoint that
// counts what it receives for each site. Printed:
// - the large site's first submission: the addresses due and the POSTs, the
//   time from sending it to the last POST the endpoint received and to the
//   reply, and how long after the reply the record holds every page's row;
// - right after that reply, at once: the large site again (nothing changed)
//   and the small site, each with its time to the reply and what it sent;
// - the service's peak resident memory beside the reading budget, and the
//   record's bytes per page;
// - a SIGKILL of the service right after the large site's first reply (on a
//   new record), and what the next submission of the site then sends beyond
//   what was due (the submitted address).
// SQLite by default, PostgreSQL with --postgres (its site tables are emptied
// first). --service runs another build of the program (to compare with).
//
//   bench_site_submission [--files 20] [--urls-per-file 50000] [--pace 5]
//                         [--postgres postgresql://...] [--service path]
//                         [--timeout 15] [--no-kill]
#include "FakeEngine.h"
#include "PageRecord.h"
#include "SiteFixtures.h"
#include "SiteKey.h"
#include "SitePageStore.h"
#include "SubmissionRecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>

#include <signal.h>
#include <sys/resource.h>

namespace {

const QString SiteHost = QStringLiteral("www.bench-site.example");
const QString SmallSiteHost = QStringLiteral("www.small-site.example");
const QByteArray Secret = "bench-secret-0123456789abcdef-0123";

// The site: like the sitemap benchmark's, with dates relative to now.
qint64 ServeSite(FakeEngine &site, const QString &origin, int files, int urlsPerFile, const QString &key, qint64 *dated)
{
    FakeEngine::Behaviour missing;
    missing.status = 404;
    site.setBehaviour(missing);
    site.setBehaviour("/robots.txt",
                      Document("User-agent: *\nSitemap: " + origin.toUtf8() + "/sitemap_index.xml\n", "text/plain"));
    site.setBehaviour('/' + KeyFileName(key).toUtf8(), Document(key.toUtf8() + "\n", "text/plain"));
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList parts;
    *dated = 0;
    for (int f = 0; f < files; ++f) {
        const QString path = QStringLiteral("/sitemaps/part-%1.xml.gz").arg(f);
        parts.append(origin + path);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
        xml.reserve(qsizetype(urlsPerFile) * 110 + 200);
        const QByteArray base = origin.toUtf8() + "/section-" + QByteArray::number(f) + "/page-";
        for (int i = 0; i < urlsPerFile; ++i) {
            xml += "<url><loc>" + base + QByteArray::number(i) + ".html</loc>";
            if (i % 2 == 0) {
                // Spread over the last 60 days: about half within the first
                // submission's 30.
                const qint64 when = now - qint64((i / 2) % 60) * 86400 - 3600;
                xml += "<lastmod>" + QDateTime::fromSecsSinceEpoch(when, Qt::UTC).toString(Qt::ISODate).toUtf8()
                    + "</lastmod>";
                ++*dated;
            }
            xml += "</url>\n";
        }
        xml += "</urlset>\n";
        site.setBehaviour(path.toUtf8(), Document(GzipBytes(xml), "application/gzip"));
    }
    site.setBehaviour("/sitemap_index.xml", Document(SitemapIndexXml(parts)));
    return qint64(files) * urlsPerFile;
}

qint64 PeakKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    static const QRegularExpression hwm(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    return hwm.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong();
}

// Runs the event loop until done() holds or the time is up, asleep while
// nothing happens (a timer looks again every 20 ms).
bool WaitUntil(const std::function<bool()> &done, qint64 timeoutMs)
{
    QTimer tick;
    tick.start(20);
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What the endpoint received for one site since the counts were last cleared.
struct Counts
{
    int posts = 0;
    qint64 addresses = 0;
    qint64 firstPostMs = -1;
    qint64 lastPostMs = -1;
};

// One submission on its way: the reply is read until the service closes.
struct Submission
{
    QTcpSocket socket;
    QByteArray reply;
    bool closed = false;
    qint64 replyMs = -1;

    void start(quint16 port, const QByteArray &target, const QElapsedTimer &clock)
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { reply += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this, &clock] {
            closed = true;
            replyMs = clock.elapsed();
        });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }
    QByteArray pagesMarker() const
    {
        const qsizetype marker = reply.indexOf("<!--gfdpages=\"");
        if (marker < 0)
            return QByteArrayLiteral("(no pages marker: ") + reply.left(200) + ')';
        return reply.mid(marker + 14, reply.indexOf('"', marker + 14) - marker - 14);
    }
};

// The service program on a configuration, listening on a free port.
class Service
{
public:
    bool start(const QString &binary, const QString &configPath)
    {
        m_log.clear();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLOMAT_SERVICE_SECRET"), QString::fromLatin1(Secret));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_log += m_process.readAllStandardError(); });
        m_process.start(binary,
                        {QStringLiteral("--config"), configPath, QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1"), QStringLiteral("--port"), QStringLiteral("0")});
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        WaitUntil(
            [&] {
                m_port = quint16(listening.match(QString::fromUtf8(m_log)).captured(1).toUInt());
                return m_port != 0 || m_process.state() == QProcess::NotRunning;
            },
            15000);
        if (m_port == 0)
            std::fprintf(stderr, "quillomat-service did not start: %s\n", m_log.constData());
        return m_port != 0;
    }
    void stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(60000))
            m_process.kill();
        m_process.waitForFinished(5000);
        QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
    }
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
        QObject::disconnect(&m_process, nullptr, nullptr, nullptr);
    }
    quint16 port() const { return m_port; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_log;
    quint16 m_port = 0;
};

// The store alone: a million rows written into a new record and read back,
// as the page record's threads do it, and the page record's plans of them.
int StoreOnly(const QString &postgres, qint64 pages)
{
    QTemporaryDir dir;
    const QString target = postgres.isEmpty() ? dir.filePath(QStringLiteral("store.db")) : postgres;
    SubmissionRecord log;
    QString error;
    if (!log.open(target, &error))
        qFatal("cannot open the record: %s", qPrintable(error));
    if (!OpenRecordConnection(target, QStringLiteral("store"), &error))
        qFatal("cannot connect: %s", qPrintable(error));
    {
        // As the page record's connections are set up.
        QSqlQuery clear(QSqlDatabase::database(QStringLiteral("store")));
        clear.exec(QStringLiteral("DELETE FROM site_pages"));
        if (postgres.isEmpty())
            clear.exec(QStringLiteral("PRAGMA cache_size=-65536"));
    }
    const QString origin = QStringLiteral("https://www.bench-site.example");
    QStringList urls;
    QList<PageWrite> writes;
    for (qint64 i = 0; i < pages; ++i) {
        urls.append(origin + QStringLiteral("/section-%1/page-%2.html").arg(i / 50000).arg(i % 50000));
        writes.append({qsizetype(i), 1700000000 + i, i % 4 == 0 ? 1700000000 : 0, 0});
    }
    SitePageStore store(QStringLiteral("store"));
    QElapsedTimer timer;
    timer.start();
    SitePageStore::SortForWriting(origin, urls, &writes);
    for (qsizetype first = 0; first < writes.size(); first += 50000) {
        if (!store.write(origin, urls, writes.mid(first, 50000), 1700000000, &error))
            qFatal("the write failed: %s", qPrintable(error));
    }
    const qint64 writeMs = timer.elapsed();
    timer.restart();
    if (!store.write(origin, urls, writes, 1700000100, &error))
        qFatal("the write failed: %s", qPrintable(error));
    const qint64 rewriteMs = timer.elapsed();
    timer.restart();
    QList<PageHistory> histories;
    bool known = false;
    if (!store.read(origin, urls, &histories, &known, &error))
        qFatal("the read failed: %s", qPrintable(error));
    const qint64 readMs = timer.elapsed();
    timer.restart();
    const QStringList few = urls.mid(0, 10);
    if (!store.read(origin, few, &histories, &known, &error))
        qFatal("the read failed: %s", qPrintable(error));
    const double fewMs = double(timer.nsecsElapsed()) / 1e6;
    // As a submission's batches are written when their answers come: 25 of
    // 10,000 rows spread over the site, each in a transaction of its own.
    timer.restart();
    for (int batch = 0; batch < 25; ++batch) {
        QList<PageWrite> rows;
        for (qint64 i = batch; i < pages && rows.size() < 10000; i += 25)
            rows.append({qsizetype(i), 1700000000 + i, 1700000200, 0});
        if (!store.write(origin, urls, rows, 1700000200, &error))
            qFatal("the write failed: %s", qPrintable(error));
    }
    const qint64 batchesMs = timer.elapsed();
    std::printf("store (%s): %lld new rows in transactions of 50,000: %.2f s; the same rows again in one: %.2f s; "
                "read back: %.2f s; 10 of them read: %.3f ms; 25 batches of 10,000 rows, a transaction each: "
                "%.2f s\n",
                postgres.isEmpty() ? "SQLite" : "PostgreSQL", pages, double(writeMs) / 1000.0,
                double(rewriteMs) / 1000.0, double(readMs) / 1000.0, fewMs, double(batchesMs) / 1000.0);
    store.reset();
    QSqlDatabase::database(QStringLiteral("store")).close();
    QSqlDatabase::removeDatabase(QStringLiteral("store"));

    // The plans a submission asks of the page record, on its threads: every
    // page listed; then a complete reading that lists half of them (the
    // record hands back the rest it holds, up to its bound); then ten pages,
    // and a complete reading of ten.
    // (A retention that keeps rows listed in 2023.)
    PageRecord record(PageRecord::Settings {target, 100000, 20, 0});
    auto plan = [&](const QStringList &listed, bool complete, qsizetype *unlisted) {
        QList<qint64> lastmods;
        lastmods.reserve(listed.size());
        for (qsizetype i = 0; i < listed.size(); ++i)
            lastmods.append(1700000000 + i);
        DueRule rule;
        rule.now = 1700000300;
        rule.completeReading = complete;
        QEventLoop loop;
        QObject context;
        PageLedger::Plan answer;
        QElapsedTimer clock;
        clock.start();
        const quint64 turn = record.plan(origin, listed, lastmods, rule, QDeadlineTimer(QDeadlineTimer::Forever),
                                         &context, [&](const PageLedger::Plan &p) {
                                             answer = p;
                                             loop.quit();
                                         });
        loop.exec();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!answer.ok)
            qFatal("the plan failed: %s", qPrintable(answer.problem));
        record.release(turn);
        *unlisted = answer.unlisted.size();
        return ms;
    };
    qsizetype unlisted = 0;
    const double allMs = plan(urls, false, &unlisted);
    const double halfMs = plan(urls.mid(0, urls.size() / 2), true, &unlisted);
    const qsizetype halfUnlisted = unlisted;
    const double tenMs = plan(few, false, &unlisted);
    // A complete reading that lists ten of them reads all the site's rows.
    const double tenCompleteMs = plan(few, true, &unlisted);
    std::printf("plan (%s): all %lld pages: %.2f s; a complete reading of half of them: %.2f s (%lld unlisted "
                "handed back); 10 pages: %.1f ms; a complete reading of 10 of them: %.2f s (%lld unlisted handed "
                "back)\n",
                postgres.isEmpty() ? "SQLite" : "PostgreSQL", pages, allMs / 1000.0, halfMs / 1000.0,
                qint64(halfUnlisted), tenMs, tenCompleteMs / 1000.0, qint64(unlisted));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("files"), QStringLiteral("Sitemap files of the site."), QStringLiteral("n"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("urls-per-file"), QStringLiteral("Pages per sitemap file."), QStringLiteral("n"),
                      QStringLiteral("50000")});
    parser.addOption({QStringLiteral("pace"), QStringLiteral("site-reads-per-second (0: unpaced)."),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("postgres"), QStringLiteral("Keep the record in this PostgreSQL database."),
                      QStringLiteral("address")});
    parser.addOption({QStringLiteral("service"), QStringLiteral("The quillomat-service program to run."),
                      QStringLiteral("path"), QStringLiteral(QUILLOMAT_SERVICE_BINARY)});
    parser.addOption({QStringLiteral("timeout"),
                      QStringLiteral("Seconds of the submissions after the first (the first has 120)."),
                      QStringLiteral("s"), QStringLiteral("15")});
    parser.addOption({QStringLiteral("no-kill"), QStringLiteral("Leave out the kill after the reply.")});
    parser.addOption({QStringLiteral("store-only"), QStringLiteral("Time the page store alone.")});
    parser.addHelpOption();
    parser.process(app);
    const int files = parser.value(QStringLiteral("files")).toInt();
    const int urlsPerFile = parser.value(QStringLiteral("urls-per-file")).toInt();
    const QString postgres = parser.value(QStringLiteral("postgres"));
    const QString binary = parser.value(QStringLiteral("service"));
    if (parser.isSet(QStringLiteral("store-only")))
        return StoreOnly(postgres, qint64(files) * urlsPerFile);

    QElapsedTimer running;
    running.start();
    QTemporaryDir dir;
    FakeEngine site;
    FakeEngine smallSite;
    FakeEngine endpoint;
    site.setRecording(false);
    smallSite.setRecording(false);
    endpoint.setRecording(false);
    if (!site.listen() || !smallSite.listen() || !endpoint.listen())
        qFatal("cannot listen on 127.0.0.1");
    const QString origin = QStringLiteral("http://%1:%2").arg(SiteHost).arg(site.port());
    const QString key = SiteKey(Secret, SiteHost, 32);
    qint64 dated = 0;
    const qint64 pages = ServeSite(site, origin, files, urlsPerFile, key, &dated);
    const QString smallOrigin = QStringLiteral("http://%1:%2").arg(SmallSiteHost).arg(smallSite.port());
    qint64 smallDated = 0;
    ServeSite(smallSite, smallOrigin, 1, 10, SiteKey(Secret, SmallSiteHost, 32), &smallDated);

    // The endpoint counts the addresses of each POST and when it came, by site.
    QElapsedTimer clock;
    QHash<QString, Counts> received;
    endpoint.setRequestLogger([&](const FakeEngine::Received &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        Counts &counts = received[body.value(QStringLiteral("host")).toString()];
        if (counts.posts++ == 0)
            counts.firstPostMs = clock.elapsed();
        counts.addresses += body.value(QStringLiteral("urlList")).toArray().size();
        counts.lastPostMs = clock.elapsed();
    });

    const QString database = postgres.isEmpty() ? dir.filePath(QStringLiteral("record.db")) : postgres;
    QByteArray config = "indexnow-endpoint = " + endpoint.url(QStringLiteral("/indexnow")).toUtf8()
        + "\nengine = Bench_Now indexnow\n";
    for (int i = 1; i < 40; ++i)
        config += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    config += "site-host = " + SiteHost.toUtf8() + " 127.0.0.1\nsite-host = " + SmallSiteHost.toUtf8()
        + " 127.0.0.1\nallow-private-sites = yes\nsite-ports = 80 443 " + QByteArray::number(site.port()) + ' '
        + QByteArray::number(smallSite.port()) + "\nmax-timeout-ms = 120000\nsite-reads-per-second = "
        + parser.value(QStringLiteral("pace")).toUtf8() + "\ndatabase = " + database.toUtf8() + "\n";
    // The record at a million pages is measured with every due page sent at
    // once: the service's own IndexNow caps are lifted (a program given with
    // --service from before the caps does not know their keys).
    // The checks before announcing are off too: with them a submission
    // announces at most the day's checks of a site, and the figures would
    // be those of the generated site's answers, not of the record.
    if (!parser.isSet(QStringLiteral("service")))
        config += "indexnow-urls-per-submission = 0\nindexnow-urls-per-site-per-day = 0\nsite-checks-per-day = 0\n";
    const QString configPath = dir.filePath(QStringLiteral("bench.conf"));
    {
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            qFatal("cannot write the configuration");
    }

    auto target = [](const QString &siteOrigin, int seconds) {
        return "/cgi-bin/quillo/quillomat.cgi?submit&timeout=" + QByteArray::number(seconds)
            + "&email=owner@site.example&url=" + QUrl::toPercentEncoding(siteOrigin + QStringLiteral("/"))
            + "&Bench_Now=1";
    };
    const int laterSeconds = parser.value(QStringLiteral("timeout")).toInt();

    // The record's own view: rows of the site's pages, and their size.
    QSqlDatabase db = QSqlDatabase::addDatabase(
        postgres.isEmpty() ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"), QStringLiteral("bench"));
    if (postgres.isEmpty()) {
        db.setDatabaseName(database);
    } else {
        const QUrl url(postgres);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(url.path().mid(1));
    }
    auto rows = [&db]() -> qint64 {
        if (!db.isOpen() && !db.open())
            return -1;
        QSqlQuery query(db);
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM site_pages")) && query.next()
            ? query.value(0).toLongLong()
            : -1;
    };
    auto emptyRecord = [&db] {
        if (!db.isOpen() && !db.open())
            return;
        QSqlQuery query(db);
        query.exec(QStringLiteral("DELETE FROM site_pages"));
        query.exec(QStringLiteral("DELETE FROM sites"));
        // The rows removed leave no room behind that the size would count.
        if (db.driverName() == QLatin1String("QPSQL"))
            query.exec(QStringLiteral("VACUUM FULL site_pages"));
    };
    if (!postgres.isEmpty())
        emptyRecord();

    std::printf("site: %lld pages in %d gzip-compressed sitemap files (%lld dated within the last 60 days), "
                "site reads %s per second; service %s\n",
                pages, files, dated, qPrintable(parser.value(QStringLiteral("pace"))), qPrintable(binary));
    Service service;
    if (!service.start(binary, configPath))
        return 1;

    // The large site's first submission.
    received.clear();
    clock.start();
    auto first = std::make_unique<Submission>();
    first->start(service.port(), target(origin, 120), clock);
    WaitUntil([&] { return first->closed; }, 180000);
    const Counts firstCounts = received.value(SiteHost);
    std::printf("first submission: %s\n  %d POSTs, %lld addresses; submission to first POST %.2f s, to last POST "
                "%.2f s, to the reply %.2f s\n",
                first->pagesMarker().constData(), firstCounts.posts, firstCounts.addresses,
                double(firstCounts.firstPostMs) / 1000.0, double(firstCounts.lastPostMs) / 1000.0,
                double(first->replyMs) / 1000.0);
    std::fflush(stdout);

    // Right after the reply: the same site again and another owner's small
    // site, while the record is asked how many rows it holds.
    received.clear();
    clock.start();
    auto again = std::make_unique<Submission>();
    auto small = std::make_unique<Submission>();
    again->start(service.port(), target(origin, laterSeconds), clock);
    small->start(service.port(), target(smallOrigin, laterSeconds), clock);
    qint64 recorded = 0;
    qint64 allRowsMs = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        if (allRowsMs >= 0)
            return;
        recorded = rows();
        if (recorded >= pages)
            allRowsMs = clock.elapsed();
    });
    poll.start(50);
    WaitUntil([&] { return again->closed && small->closed && allRowsMs >= 0; }, 300000);
    poll.stop();
    if (allRowsMs < 0)
        recorded = rows();
    const Counts againCounts = received.value(SiteHost);
    const Counts smallCounts = received.value(SmallSiteHost);
    if (allRowsMs >= 0)
        std::printf("  the record holds the site's %lld pages %.2f s after the reply\n", recorded,
                    double(allRowsMs) / 1000.0);
    else
        std::printf("  the record holds %lld of the site's %lld pages 300 s after the reply\n", recorded, pages);
    std::printf("the same site right after the reply (timeout %d s): %s\n  %d POSTs, %lld addresses; to the reply "
                "%.2f s\n",
                laterSeconds, again->pagesMarker().constData(), againCounts.posts, againCounts.addresses,
                double(again->replyMs) / 1000.0);
    std::printf("another owner's 10-page site right after the reply: %s\n  %d POSTs, %lld addresses; to the reply "
                "%.2f s\n",
                small->pagesMarker().constData(), smallCounts.posts, smallCounts.addresses,
                double(small->replyMs) / 1000.0);
    std::printf("service peak memory: %.0f MiB (the site reading's budget: 512 MiB)\n",
                double(PeakKiB(service.pid())) / 1024.0);
    std::fflush(stdout);
    service.stop();

    qint64 bytes = 0;
    QString what;
    if (postgres.isEmpty()) {
        QSqlQuery checkpoint(db);
        checkpoint.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        QSqlQuery size(db);
        // The pages' tree alone when SQLite can tell (dbstat), else the file.
        if (size.exec(QStringLiteral("SELECT SUM(pgsize) FROM dbstat WHERE name = 'site_pages'")) && size.next()
            && size.value(0).toLongLong() > 0) {
            bytes = size.value(0).toLongLong();
            what = QStringLiteral("SQLite, the site_pages tree");
        } else {
            bytes = QFileInfo(database).size();
            what = QStringLiteral("SQLite, the whole file");
        }
    } else {
        QSqlQuery size(db);
        if (size.exec(QStringLiteral("SELECT pg_total_relation_size('site_pages')")) && size.next())
            bytes = size.value(0).toLongLong();
        what = QStringLiteral("PostgreSQL, site_pages with its index");
    }
    recorded = rows();
    std::printf("record (%s): %.1f MiB for %lld pages, %.1f bytes per page\n", qPrintable(what),
                double(bytes) / 1048576.0, recorded, recorded > 0 ? double(bytes) / double(recorded) : 0.0);
    std::fflush(stdout);

    if (!parser.isSet(QStringLiteral("no-kill"))) {
        // A new record; the first submission; SIGKILL as soon as the reply
        // is in; then the next submission of the site.
        emptyRecord();
        if (!service.start(binary, configPath))
            return 1;
        received.clear();
        clock.start();
        auto killed = std::make_unique<Submission>();
        killed->start(service.port(), target(origin, 120), clock);
        WaitUntil([&] { return !killed->reply.isEmpty() && killed->reply.contains("</html>"); }, 180000);
        service.kill();
        const qint64 rowsAtKill = rows();
        const Counts killedCounts = received.value(SiteHost);
        if (!service.start(binary, configPath))
            return 1;
        received.clear();
        clock.start();
        auto after = std::make_unique<Submission>();
        after->start(service.port(), target(origin, 120), clock);
        WaitUntil([&] { return after->closed; }, 180000);
        const Counts afterCounts = received.value(SiteHost);
        const qint64 beyond = afterCounts.addresses - 1; // the submitted address is always due
        std::printf("SIGKILL right after the first reply (%lld addresses sent, %lld of %lld rows then in the "
                    "record):\n  the next submission: %s\n  %d POSTs, %lld addresses, %lld beyond what was due "
                    "(%.1f batches of 10,000); to the reply %.2f s\n",
                    killedCounts.addresses, rowsAtKill, pages, after->pagesMarker().constData(), afterCounts.posts,
                    afterCounts.addresses, beyond, double(beyond) / 10000.0, double(after->replyMs) / 1000.0);
        service.stop();
    }
    db.close();
    // The benchmark's own processor time: it sleeps while it waits.
    rusage self {};
    getrusage(RUSAGE_SELF, &self);
    std::printf("benchmark process: %.2f s of processor time over %.1f s\n",
                double(self.ru_utime.tv_sec + self.ru_stime.tv_sec)
                    + double(self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6,
                double(running.elapsed()) / 1000.0);
    return 0;
}
