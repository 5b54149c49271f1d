// The operator's export of a site's page record, on SQLite and PostgreSQL:
// every row once, read across several key ranges, in CSV (RFC 4180, read
// back strictly) and in JSON lines; a site the record does not hold is
// said so. The PostgreSQL rows need the server scripts/start-test-servers.sh
// starts and say they were skipped without it.
#include "PageOutcomeStore.h"
#include "RecordDatabase.h"
#include "SharedTestServers.h"
#include "SitePageStore.h"
#include "SubmissionRecord.h"

#include "wire/PageList.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

namespace {

const QString Origin = QStringLiteral("https://www.site.example");
constexpr int Pages = 25000; // more than one range of the reading
constexpr qint64 Stamp = 1798700000;

QString IsoOf(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// What the export printed (to a file of the test's own).
QByteArray Export(const QString &target, const QString &site, bool jsonLines, bool *ok, QString *error)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out"));
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    *ok = ExportSitePages(target, site, jsonLines, out, error);
    std::fclose(out);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TestServicePageExport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportsEveryRow_data();
    void exportsEveryRow();
};

void TestServicePageExport::exportsEveryRow_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("SQLite") << false;
    QTest::newRow("PostgreSQL") << true;
}

void TestServicePageExport::exportsEveryRow()
{
    QFETCH(bool, postgres);
    RecordTarget record(postgres);
    if (record.skip())
        QSKIP(record.skip());
    QVERIFY2(!record.address().isEmpty(), qPrintable(record.error()));
    SubmissionRecord log;
    QString error;
    QVERIFY2(log.open(record.address(), &error), qPrintable(error));
    const QString connection = RandomName(QStringLiteral("export-test-"));
    QVERIFY2(OpenRecordConnection(record.address(), connection, &error), qPrintable(error));
    {
        SitePageStore store(connection);
        QStringList urls;
        QList<PageWrite> writes;
        for (int i = 0; i < Pages; ++i) {
            urls.append(Origin + QStringLiteral("/p/%1.html").arg(i));
            // Every third page taken, every fifth refused after it, the rest only seen.
            writes.append({qsizetype(i), Stamp - i, i % 3 == 0 ? Stamp + 10 : 0, i % 5 == 0 ? Stamp + 20 : 0});
        }
        urls.append(Origin + QStringLiteral("/a,\"quoted\"'); DROP TABLE site_pages; --"));
        writes.append({qsizetype(Pages), 0, Stamp, 0});
        QVERIFY2(store.write(Origin, urls, writes, Stamp - 100, &error), qPrintable(error));
        // Another site's rows stay out of the export.
        QVERIFY2(store.write(QStringLiteral("https://other.example"), {QStringLiteral("https://other.example/x")},
                             {{0, Stamp, Stamp, 0}}, Stamp, &error),
                 qPrintable(error));
    }
    QSqlDatabase::removeDatabase(connection);

    bool ok = false;
    const QByteArray csv = Export(record.address(), QStringLiteral("www.site.example"), false, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    Wire::CsvReader reader(csv);
    QList<QByteArray> fields;
    QVERIFY(reader.next(&fields));
    QCOMPARE(fields, SitePageExport::Columns());
    QSet<QByteArray> seen;
    while (reader.next(&fields)) {
        QCOMPARE(fields.size(), 6);
        QVERIFY2(!seen.contains(fields.at(0)), fields.at(0).constData());
        seen.insert(fields.at(0));
        if (fields.at(0).startsWith((Origin + QStringLiteral("/a,")).toUtf8())) {
            QCOMPARE(QString::fromUtf8(fields.at(0)),
                     Origin + QStringLiteral("/a,\"quoted\"'); DROP TABLE site_pages; --"));
            QCOMPARE(fields.at(1), QByteArray());
            QCOMPARE(fields.at(4), QByteArray("taken"));
            continue;
        }
        const int i =
            QString::fromUtf8(fields.at(0)).section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0).toInt();
        QCOMPARE(QString::fromUtf8(fields.at(1)), IsoOf(Stamp - i));
        QCOMPARE(QString::fromUtf8(fields.at(2)), IsoOf(Stamp - 100));
        QCOMPARE(QString::fromUtf8(fields.at(3)), i % 3 == 0 ? IsoOf(Stamp + 10) : QString());
        const QByteArray verdict = i % 5 == 0 ? "refused" : i % 3 == 0 ? "taken" : "";
        QCOMPARE(fields.at(4), verdict);
        QCOMPARE(QString::fromUtf8(fields.at(5)),
                 i % 5 == 0       ? IsoOf(Stamp + 20)
                     : i % 3 == 0 ? IsoOf(Stamp + 10)
                                  : QString());
    }
    QVERIFY2(!reader.failed(), qPrintable(reader.error()));
    QCOMPARE(seen.size(), Pages + 1);

    // The same rows as JSON lines, found by the origin itself.
    const QByteArray lines = Export(record.address(), Origin + QLatin1Char('/'), true, &ok, &error);
    QVERIFY2(ok, qPrintable(error));
    QSet<QString> jsonSeen;
    for (const QByteArray &line : lines.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QCOMPARE(object.size(), 6);
        jsonSeen.insert(object.value(QStringLiteral("url")).toString());
    }
    QCOMPARE(jsonSeen.size(), Pages + 1);

    // A site without rows is named in the reason.
    const QByteArray none = Export(record.address(), QStringLiteral("nowhere.example"), false, &ok, &error);
    QVERIFY(!ok);
    QVERIFY2(error.contains(QLatin1String("nowhere.example")), qPrintable(error));
    QVERIFY(none.isEmpty());
}

QTEST_GUILESS_MAIN(TestServicePageExport)
#include "tst_service_page_export.moc"
