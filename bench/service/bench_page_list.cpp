// A large site's page list served by the service: a site of N pages
// (default 1,000,000) on loopback is submitted to a fake IndexNow endpoint
// through the service with an SQLite record, and its list is downloaded;
// printed are the list's size, the download's time and the growth of the
// process's resident memory while it is served, beside the same list put
// together whole in memory as a reply with Content-Length would hold it.
#include "FakeEngine.h"
#include "PageLedger.h"
#include "PageOutcomeStore.h"
#include "RecordDatabase.h"
#include "SiteFixtures.h"
#include "SiteKey.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include "wire/PageList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Sends the request and takes the reply as it comes; keeps it when asked.
QByteArray Fetch(quint16 port, const QByteArray &target, bool keep, qint64 *bytes, qint64 *peakKiB)
{
    QTcpSocket socket;
    QByteArray kept;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] {
        const QByteArray part = socket.readAll();
        *bytes += part.size();
        if (keep)
            kept += part;
        *peakKiB = qMax(*peakKiB, ResidentKiB());
    });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    closed.wait(600000);
    return kept;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int pages = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int perFile = 50000;
    QTemporaryDir dir;
    FakeEngine site;
    FakeEngine indexNow;
    site.listen();
    indexNow.listen();
    site.setBehaviour({404, {}, {}, 0, false});
    indexNow.setBehaviour({200, {}, {}, 0, false});
    const QString host = QStringLiteral("www.site.example");
    const QString origin = QStringLiteral("http://%1:%2").arg(host).arg(site.port());
    const qint64 served = ServeGeneratedSite(site, origin, (pages + perFile - 1) / perFile, perFile);

    ServiceConfig config;
    EngineConfig engine;
    engine.wireName = QStringLiteral("Idx_A");
    engine.channel = Channel::IndexNow;
    config.engines = {engine};
    config.indexNowEndpoints = {indexNow.url(QStringLiteral("/indexnow"))};
    config.secret = QByteArray(32, 'k');
    config.submission.maxTimeoutMs = 300000;
    // The page list of a million pages as the sitemaps date them: no checks.
    config.submission.siteChecksPerDay = 0;
    config.site.siteHosts.insert(host, QHostAddress(QHostAddress::LocalHost));
    config.site.allowPrivateSites = true;
    config.site.siteReadsPerSecond = 0;
    config.site.sitePorts.append(site.port());
    FakeEngine::Behaviour key;
    key.status = 200;
    key.body = SiteKey(config.secret, host, config.submission.indexNowKeyLength).toUtf8() + "\n";
    site.setBehaviour('/' + KeyFileName(SiteKey(config.secret, host, config.submission.indexNowKeyLength)).toUtf8(),
                      key);

    SubmissionRecord log;
    QString error;
    const QString target = dir.filePath(QStringLiteral("record.db"));
    if (!log.open(target, &error)) {
        std::fprintf(stderr, "record: %s\n", qPrintable(error));
        return 1;
    }
    SubmissionService service(config, &log);
    service.setLogSink([](const QByteArray &) {});
    const quint16 port = service.listenOn(QHostAddress::LocalHost, 0, &error);

    QElapsedTimer clock;
    clock.start();
    qint64 ignored = 0;
    qint64 ignoredPeak = 0;
    const QByteArray reply = Fetch(
        port,
        "/cgi-bin/quillo/quillomat.cgi?submit&timeout=300&email=owner@site.example&Idx_A=1&url="
            + QUrl::toPercentEncoding(origin + QLatin1Char('/')),
        true, &ignored, &ignoredPeak);
    static const QRegularExpression marker(QStringLiteral("<!--gfdpagelist=\"([0-9a-f]{32})\"-->"));
    const QByteArray token = marker.match(QString::fromLatin1(reply)).captured(1).toLatin1();
    if (token.isEmpty()) {
        std::fprintf(stderr, "no page list in the reply\n");
        return 1;
    }
    std::printf("site of %lld pages submitted in %lld ms\n", served, clock.elapsed());

    // Streamed: the service's answer.
    qint64 bytes = 0;
    const qint64 before = ResidentKiB();
    qint64 peak = before;
    clock.restart();
    Fetch(port, "/cgi-bin/quillo/quillomat.cgi?pages=" + token, false, &bytes, &peak);
    std::printf("streamed:   %lld bytes in %lld ms, resident memory +%lld KiB\n", bytes, clock.elapsed(),
                peak - before);

    // Baseline: the same rows read and put together whole, as a reply with
    // Content-Length would hold them before its first byte went.
    const qint64 baseBefore = ResidentKiB();
    clock.restart();
    qint64 whole = 0;
    {
        const QString name = QStringLiteral("bench-whole");
        OpenRecordConnection(target, name, &error);
        {
            PageOutcomeStore store(name);
            QList<Wire::PageRow> rows;
            bool found = false;
            store.read(PageListTokenHash(token), -1, pages + 10, QDateTime::currentSecsSinceEpoch(), &rows, &found,
                       &error);
            QByteArray body = Wire::PageListCsvHeader();
            for (const Wire::PageRow &row : std::as_const(rows))
                body += Wire::PageRowCsv(row);
            whole = body.size();
            std::printf("whole:      %lld bytes in %lld ms, resident memory +%lld KiB\n", whole, clock.elapsed(),
                        ResidentKiB() - baseBefore);
        }
        QSqlDatabase::removeDatabase(name);
    }
    return 0;
}
