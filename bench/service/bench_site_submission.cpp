// A large site submitted to IndexNow through the quillomat-service program:
// a loopback site of `files` gzip-compressed urlsets (robots.txt, a sitemap
// index, the key file), every other page dated within the last 60 days, and
// a loopback IndexNow endpoint that counts what it receives. Two
// submissions: the site's first, then one with nothing changed. Printed for
// each: the addresses due and the POSTs, the time from sending the
// submission to the last POST the endpoint received, and to the reply; then
// the service's peak resident memory and the record's size for the site's
// pages (SQLite by default, PostgreSQL with --postgres), per page.
//
//   bench_site_submission [--files 20] [--urls-per-file 50000] [--pace 5]
//                         [--postgres postgresql://...]
#include "FakeEngine.h"
#include "SiteFixtures.h"
#include "SiteKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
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

namespace {

const QString SiteHost = QStringLiteral("www.bench-site.example");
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

struct Submission
{
    qint64 lastPostMs = -1;
    qint64 replyMs = -1;
    int posts = 0;
    qint64 addresses = 0;
    QByteArray pagesMarker;
};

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
    parser.addHelpOption();
    parser.process(app);
    const int files = parser.value(QStringLiteral("files")).toInt();
    const int urlsPerFile = parser.value(QStringLiteral("urls-per-file")).toInt();
    const QString postgres = parser.value(QStringLiteral("postgres"));

    QTemporaryDir dir;
    FakeEngine site;
    FakeEngine endpoint;
    site.setRecording(false);
    endpoint.setRecording(false);
    if (!site.listen() || !endpoint.listen())
        qFatal("cannot listen on 127.0.0.1");
    const QString origin = QStringLiteral("http://%1:%2").arg(SiteHost).arg(site.port());
    const QString key = SiteKey(Secret, SiteHost, 32);
    qint64 dated = 0;
    const qint64 pages = ServeSite(site, origin, files, urlsPerFile, key, &dated);

    // The endpoint counts the addresses of each POST and when it came.
    QElapsedTimer clock;
    Submission current;
    endpoint.setRequestLogger([&](const FakeEngine::Received &request) {
        ++current.posts;
        current.addresses +=
            QJsonDocument::fromJson(request.body).object().value(QStringLiteral("urlList")).toArray().size();
        current.lastPostMs = clock.elapsed();
    });

    const QString database = postgres.isEmpty() ? dir.filePath(QStringLiteral("record.db")) : postgres;
    QByteArray config = "indexnow-endpoint = " + endpoint.url(QStringLiteral("/indexnow")).toUtf8()
        + "\nengine = Bench_Now indexnow\n";
    for (int i = 1; i < 40; ++i)
        config += "engine = Quiet_" + QByteArray::number(i) + " none\n";
    config += "site-host = " + SiteHost.toUtf8() + " 127.0.0.1\nallow-private-sites = yes\nsite-ports = 80 443 "
        + QByteArray::number(site.port()) + "\nmax-timeout-ms = 120000\nsite-reads-per-second = "
        + parser.value(QStringLiteral("pace")).toUtf8() + "\ndatabase = " + database.toUtf8() + "\n";
    const QString configPath = dir.filePath(QStringLiteral("bench.conf"));
    {
        QFile file(configPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            qFatal("cannot write the configuration");
    }

    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLOMAT_SERVICE_SECRET"), QString::fromLatin1(Secret));
    service.setProcessEnvironment(environment);
    QByteArray serviceLog;
    QObject::connect(&service, &QProcess::readyReadStandardError, &service,
                     [&] { serviceLog += service.readAllStandardError(); });
    service.start(QStringLiteral(QUILLOMAT_SERVICE_BINARY),
                  {QStringLiteral("--config"), configPath, QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QStringLiteral("0")});
    static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    quint16 port = 0;
    QElapsedTimer starting;
    starting.start();
    while (port == 0 && starting.elapsed() < 15000 && service.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        port = quint16(listening.match(QString::fromUtf8(serviceLog)).captured(1).toUInt());
    }
    if (port == 0)
        qFatal("quillomat-service did not start: %s", serviceLog.constData());

    const QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=120&email=owner@site.example&url="
        + QUrl::toPercentEncoding(origin + QStringLiteral("/")) + "&Bench_Now=1";
    auto submit = [&]() {
        current = Submission();
        QTcpSocket socket;
        QByteArray reply;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { reply += socket.readAll(); });
        bool closed = false;
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [&] { closed = true; });
        clock.start();
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QElapsedTimer waited;
        waited.start();
        while (!closed && waited.elapsed() < 180000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        current.replyMs = clock.elapsed();
        const qsizetype marker = reply.indexOf("<!--gfdpages=\"");
        if (marker >= 0)
            current.pagesMarker = reply.mid(marker + 14, reply.indexOf('"', marker + 14) - marker - 14);
        return current;
    };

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

    std::printf("site: %lld pages in %d gzip-compressed sitemap files (%lld dated within the last 60 days), "
                "site reads %s per second\n",
                pages, files, dated, qPrintable(parser.value(QStringLiteral("pace"))));
    const Submission first = submit();
    std::printf("first submission: %s\n  %d POSTs, %lld addresses; submission to last POST %.2f s, to the reply "
                "%.2f s\n",
                first.pagesMarker.constData(), first.posts, first.addresses, double(first.lastPostMs) / 1000.0,
                double(first.replyMs) / 1000.0);
    std::fflush(stdout);
    // The record is written after the reply, away from the event loop.
    QElapsedTimer storing;
    storing.start();
    qint64 recorded = 0;
    while ((recorded = rows()) < pages && storing.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    std::printf("  the record holds the site's %lld pages %.2f s after the reply\n", recorded,
                double(storing.elapsed()) / 1000.0);
    const Submission second = submit();
    std::printf("second submission, nothing changed: %s\n  %d POSTs, %lld addresses; submission to last POST %.2f s, "
                "to the reply %.2f s\n",
                second.pagesMarker.constData(), second.posts, second.addresses, double(second.lastPostMs) / 1000.0,
                double(second.replyMs) / 1000.0);
    std::printf("service peak memory: %.0f MiB\n", double(PeakKiB(service.processId())) / 1024.0);
    std::fflush(stdout);

    service.terminate();
    if (!service.waitForFinished(30000))
        service.kill();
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
    std::printf("record (%s): %.1f MiB for %lld pages, %.1f bytes per page\n", qPrintable(what),
                double(bytes) / 1048576.0, recorded, recorded > 0 ? double(bytes) / double(recorded) : 0.0);
    db.close();
    return 0;
}
