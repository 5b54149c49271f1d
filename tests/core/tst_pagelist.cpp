// The page list's wire forms: the CSV records against Python's csv module
// (the reader every spreadsheet and script owner has at hand), the strict
// reader's refusals, the list reader's checks, the JSON lines and the token.
#include "wire/PageList.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Records = QList<QList<QByteArray>>;

// Records that need every rule of the quoting: separators, quotes, line
// breaks of each kind inside a field, empty fields, outer blanks, non-ASCII text.
Records TrickyRecords()
{
    // Record lengths differ (6, 6, 6, 1, 2, 6 and 1 fields), so a reader that wants every record
    // as wide as the first fails here. A record of one empty field has to be written as a pair of
    // quotes, since a bare line end would read back in Python as a record with no fields.
    return {
        {"url", "outcome", "reason", "detail", "lastmod", "time"},
        {"https://www.site.example/a,b", "not sent", "over a cap", "cap \"500\" met", "", "2027-01-03T06:50:00Z"},
        {"line\r\nbreak", "lone\rcr", "lone\nlf", "\"", "\"\"", ","},
        {""},
        {"", ""},
        {" outer blanks ", "caf\xc3\xa9 \xe2\x82\xac", "tab\there", "end,", ",start", "\"quoted\""},
        {"a"},
    };
}

// Gives Python the records as an array of arrays of strings. The bytes are decoded as UTF-8 on the
// way, so the trip through FromJson is exact only for records that are valid UTF-8.
QJsonArray ToJson(const Records &records)
{
    QJsonArray array;
    for (const QList<QByteArray> &record : records) {
        QJsonArray fields;
        for (const QByteArray &field : record)
            fields.append(QString::fromUtf8(field));
        // Appending a QJsonArray adds it as one nested element, which keeps the borders between
        // records.
        array.append(fields);
    }
    return array;
}

// The way back from ToJson. A value that is no array becomes an empty record, and output that does
// not parse becomes an empty list, so bad output from Python shows up as a failed comparison in
// the caller.
Records FromJson(const QJsonArray &array)
{
    Records records;
    for (const QJsonValue &value : array) {
        QList<QByteArray> fields;
        for (const QJsonValue &field : value.toArray())
            fields.append(field.toString().toUtf8());
        records.append(fields);
    }
    return records;
}

// The result of one script. out is filled only when ran is true; err holds Python's traceback
// after a failed run and stays empty when python3 was not found.
struct PythonRun
{
    bool ran = false;
    QByteArray out;
    QByteArray err;
};

// Runs the script through "python3 -c", so the first of the arguments is sys.argv[1] in the
// script. The program is started without a shell, which is why paths with blanks need no quoting.
PythonRun RunPython(const QString &script, const QStringList &arguments)
{
    PythonRun run;
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty())
        return run;
    QProcess process;
    process.start(python, QStringList {QStringLiteral("-c"), script} + arguments);
    // waitForFinished is false both when the program did not start and when 15 seconds have
    // passed. A script that raises an exception ends with a nonzero code and lands here too, so
    // the scripts need no error handling of their own.
    if (!process.waitForFinished(15000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.err = process.readAllStandardError();
        return run;
    }
    run.ran = true;
    run.out = process.readAllStandardOutput();
    return run;
}

} // namespace

// The checks against Python's own readers and writers need python3 (a
// Windows build run under Wine has none); the others run everywhere.
#define SKIP_WITHOUT_PYTHON()                                                                                          \
    do {                                                                                                               \
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())                                       \
            QSKIP("python3 is needed to check against Python's csv and json modules");                                 \
    } while (false)

// Qt Test calls each slot by itself and runs a slot once for every row of the slot with the same
// name plus "_data". The file tests share one folder but use different file names in it, so they
// do not depend on their order.
class TestPageList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pythonReadsWhatWeWrite();
    void weReadWhatPythonWrites();
    void strictReaderRefuses_data();
    void strictReaderRefuses();
    void listReaderChecksTheList_data();
    void listReaderChecksTheList();
    void rowsRoundTrip();
    void jsonLinesReadByPython();
    void jsonLineRefusals_data();
    void jsonLineRefusals();
    void spreadsheetSafe_data();
    void spreadsheetSafe();
    void tokens_data();
    void tokens();

private:
    // Made with the test object and removed with it, so the files of all tests live until the run
    // ends.
    QTemporaryDir m_dir;
};

// A failure here makes Qt Test skip all the other tests, so they can use m_dir without checking it
// again.
void TestPageList::initTestCase() { QVERIFY(m_dir.isValid()); }

void TestPageList::pythonReadsWhatWeWrite()
{
    // QSKIP leaves the function it stands in, which is why the check is a macro and has to be used
    // directly in the test slot; inside a helper function it would end just the helper.
    SKIP_WITHOUT_PYTHON();
    const Records records = TrickyRecords();
    QByteArray text;
    for (const QList<QByteArray> &record : records)
        text += Wire::CsvRecord(record);
    const QString path = m_dir.filePath(QStringLiteral("ours.csv"));
    QFile file(path);
    // Opened without the Text flag, so Windows does not turn the line feeds into further CR LF
    // pairs and Python sees the writer's exact bytes.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the buffer; Python opens the file by its path and could otherwise find it
    // empty or cut off.
    file.close();

    // newline='' stops Python from translating the line breaks inside quoted fields, and
    // strict=True turns bad quoting into an exception and so into a failed run. json.dumps escapes
    // non-ASCII text, so the encoding of Python's standard output does not matter.
    const PythonRun run = RunPython(QStringLiteral("import csv, json, sys\n"
                                                   "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                                                   "    print(json.dumps(list(csv.reader(f, strict=True))))\n"),
                                    {path});
    QVERIFY2(run.ran, run.err.constData());
    QCOMPARE(FromJson(QJsonDocument::fromJson(run.out).array()), records);
}

void TestPageList::weReadWhatPythonWrites()
{
    SKIP_WITHOUT_PYTHON();
    const Records records = TrickyRecords();
    const QString input = m_dir.filePath(QStringLiteral("records.json"));
    const QString output = m_dir.filePath(QStringLiteral("python.csv"));
    QFile file(input);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(ToJson(records)).toJson());
    file.close();
    // newline='' matters for writing as well: csv.writer ends records with CR LF itself, and a
    // translating file would change those bytes on Windows.
    const PythonRun run = RunPython(QStringLiteral("import csv, json, sys\n"
                                                   "rows = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                                                   "with open(sys.argv[2], 'w', newline='', encoding='utf-8') as f:\n"
                                                   "    csv.writer(f).writerows(rows)\n"),
                                    {input, output});
    QVERIFY2(run.ran, run.err.constData());
    QFile written(output);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray text = written.readAll();

    Wire::CsvReader reader(text);
    Records read;
    QList<QByteArray> fields;
    // next() returns false at the end of the text and at a fault alike, so failed() has to be
    // asked after the loop before the records count as whole.
    while (reader.next(&fields))
        read.append(fields);
    QVERIFY2(!reader.failed(), qPrintable(reader.error()));
    QCOMPARE(read, records);

    // Both writers make the same bytes: the quoting is the minimal one.
    QByteArray ours;
    for (const QList<QByteArray> &record : records)
        ours += Wire::CsvRecord(record);
    QCOMPARE(ours, text);
}

void TestPageList::strictReaderRefuses_data()
{
    // The byte columns need an explicit QByteArray in each row, because Qt Test stores a bare
    // literal as a QString and the types of cell and column must match.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("goodRecords"); // read before the fault
    QTest::addColumn<QString>("says");
    QTest::newRow("lone line feed") << QByteArray("a,b\r\nc,d\ne,f\r\n") << 1 << "line 2: a line feed";
    QTest::newRow("lone carriage return") << QByteArray("a,b\rc\r\n") << 0 << "carriage return";
    QTest::newRow("quote inside a field") << QByteArray("a,b\"c\r\n") << 0 << "quote inside";
    QTest::newRow("text after a closing quote") << QByteArray("\"a\"b,c\r\n") << 0 << "after a closing quote";
    // Inside the open quote the two later CR LF pairs are field text, so the fault shows only at
    // the end of the text, after the one good record "x".
    QTest::newRow("unclosed quote") << QByteArray("x\r\n\"a,b\r\nc\r\n") << 1 << "not closed";
    QTest::newRow("carriage return at the end") << QByteArray("a,b\r") << 0 << "carriage return";
}

// Checks both sides of a refusal: the records before the fault are still delivered, and the broken
// one is not counted.
void TestPageList::strictReaderRefuses()
{
    QFETCH(QByteArray, text);
    QFETCH(int, goodRecords);
    QFETCH(QString, says);
    Wire::CsvReader reader(text);
    QList<QByteArray> fields;
    int read = 0;
    while (reader.next(&fields))
        ++read;
    QCOMPARE(read, goodRecords);
    QVERIFY(reader.failed());
    QVERIFY2(reader.error().contains(says), qPrintable(reader.error()));
    // Once failed, it stays failed.
    QVERIFY(!reader.next(&fields));

    // The same records without the fault read whole: the last record may end at the end of the text.
    Wire::CsvReader good("a,\"b\r\nc\"\r\n\"\"\"\",d");
    // The first record runs over a line break because the CR LF stands inside quotes. In the
    // second, four quotes are one quoted field holding a single doubled quote, so it reads as one
    // quote character.
    QVERIFY(good.next(&fields));
    QCOMPARE(fields, (QList<QByteArray> {"a", "b\r\nc"}));
    QVERIFY(good.next(&fields));
    QCOMPARE(fields, (QList<QByteArray> {"\"", "d"}));
    QVERIFY(!good.next(&fields));
    QVERIFY(!good.failed());
}

void TestPageList::listReaderChecksTheList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("rows");      // read before the end or the fault
    QTest::addColumn<QString>("fault"); // empty: none
    // The rows below are built from this header and row, so each differs from a good list in one
    // point.
    const QByteArray header = "url,outcome,reason,detail,lastmod,time\r\n";
    const QByteArray row = "https://s.example/a,not sent,robots,,2027-01-01,2027-01-03T06:50:00Z\r\n";
    QTest::newRow("a whole list") << QByteArray(header + row + row) << 2 << "";
    QTest::newRow("the header alone") << header << 0 << "";
    QTest::newRow("no header row") << QByteArray() << 0 << "no header row";
    // The right names in the wrong order are refused, so rows can be read by position without
    // looking up columns.
    QTest::newRow("columns in another order")
        << QByteArray("outcome,url,reason,detail,lastmod,time\r\n" + row) << 0 << "header row";
    QTest::newRow("a column missing") << QByteArray("url,outcome,reason,detail,lastmod\r\n") << 0 << "header row";
    QTest::newRow("a row short of a field")
        << QByteArray(header + row + "https://s.example/b,taken,new,,\r\n") << 1 << "5 fields instead of 6";
    // This row has its full six fields, so the byte 0xFF is the one thing wrong with it.
    QTest::newRow("a row that is not UTF-8")
        << QByteArray(header + "https://s.example/\xff,taken,new,,,\r\n") << 0 << "UTF-8";
    QTest::newRow("broken quoting in a row") << QByteArray(header + row + "a,\"b,c,d,e,f\r\n") << 1 << "not closed";
}

void TestPageList::listReaderChecksTheList()
{
    QFETCH(QByteArray, text);
    QFETCH(int, rows);
    QFETCH(QString, fault);
    Wire::PageListCsvReader reader(text);
    Wire::PageRow row;
    int read = 0;
    while (reader.next(&row))
        ++read;
    QCOMPARE(read, rows);
    // rows() counts data rows without the header, and it keeps the count reached before a fault.
    QCOMPARE(reader.rows(), qint64(rows));
    QCOMPARE(reader.failed(), !fault.isEmpty());
    if (!fault.isEmpty())
        QVERIFY2(reader.error().contains(fault), qPrintable(reader.error()));
}

void TestPageList::rowsRoundTrip()
{
    // The first row carries a comma, a non-ASCII letter, quotes and a CR LF, and leaves lastmod
    // empty; the second leaves detail empty. Both wire forms must bring all of that back.
    const QList<Wire::PageRow> rows = {
        {QStringLiteral("https://www.site.example/caf\u00e9?a=1,2"), QString::fromLatin1(Wire::PageOutcome::Refused),
         QStringLiteral("422"), QStringLiteral("the endpoint said \"no\"\r\nsecond line"), QString(),
         QStringLiteral("2027-01-03T06:50:00Z")},
        {QStringLiteral("https://www.site.example/"), QString::fromLatin1(Wire::PageOutcome::NotSent),
         QString::fromLatin1(Wire::PageReason::WaitingForCheck), QString(), QStringLiteral("2026-12-31"),
         QStringLiteral("2027-01-03T06:51:00Z")},
    };
    QByteArray csv = Wire::PageListCsvHeader();
    QByteArray jsonLines;
    for (const Wire::PageRow &row : rows) {
        csv += Wire::PageRowCsv(row);
        jsonLines += Wire::PageRowJsonLine(row);
    }
    QVERIFY(csv.startsWith("url,outcome,reason,detail,lastmod,time\r\n"));
    Wire::PageListCsvReader reader(csv);
    QList<Wire::PageRow> read;
    Wire::PageRow row;
    while (reader.next(&row))
        read.append(row);
    QVERIFY2(!reader.failed(), qPrintable(reader.error()));
    QCOMPARE(read, rows);

    const QList<QByteArray> lines = jsonLines.split('\n');
    QCOMPARE(lines.size(), rows.size() + 1); // every line ends in LF, none inside
    // Runs over rows and not over lines, because the split leaves an empty piece after the last
    // LF. Each line is handed to the reader without its LF.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QString problem;
        const std::optional<Wire::PageRow> back = Wire::ReadPageRowJsonLine(lines.at(i), &problem);
        QVERIFY2(back, qPrintable(problem));
        QCOMPARE(*back, rows.at(i));
    }
}

void TestPageList::jsonLinesReadByPython()
{
    SKIP_WITHOUT_PYTHON();
    // Quote, backslash, tab, U+0001 and the CR LF in detail all have to be escaped in JSON. An
    // unescaped line break would split the line and make json.loads fail.
    const Wire::PageRow row {QStringLiteral("https://s.example/\u00e9\"\\\t\u0001"),
                             QStringLiteral("taken"),
                             QStringLiteral("new"),
                             QStringLiteral("a\r\nb"),
                             QString(),
                             QStringLiteral("t")};
    const QString path = m_dir.filePath(QStringLiteral("rows.jsonl"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(Wire::PageRowJsonLine(row) + Wire::PageRowJsonLine(row));
    file.close();
    // The script picks the fields by key, so the order of the keys in the line is free, while a
    // missing key raises an exception and fails the run.
    const PythonRun run = RunPython(
        QStringLiteral("import json, sys\n"
                       "rows = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
                       "print(json.dumps([[r[k] for k in ('url','outcome','reason',"
                       "'detail','lastmod','time')] for r in rows]))\n"),
        {path});
    QVERIFY2(run.ran, run.err.constData());
    const QList<QByteArray> fields = {row.url.toUtf8(),    row.outcome.toUtf8(), row.reason.toUtf8(),
                                      row.detail.toUtf8(), row.lastmod.toUtf8(), row.time.toUtf8()};
    QCOMPARE(FromJson(QJsonDocument::fromJson(run.out).array()), (Records {fields, fields}));
}

void TestPageList::jsonLineRefusals_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("says");
    QTest::newRow("not JSON") << QByteArray("url,outcome") << "";
    QTest::newRow("an array") << QByteArray("[\"a\"]") << "no JSON object";
    QTest::newRow("a key missing") << QByteArray(
        "{\"url\":\"u\",\"outcome\":\"taken\",\"reason\":\"new\",\"detail\":\"\",\"lastmod\":\"\"}")
                                   << "\"time\"";
    // A status such as 422 is a valid reason as a string, as rowsRoundTrip shows, but as a JSON
    // number it is refused instead of converted.
    QTest::newRow("a number for a string")
        << QByteArray("{\"url\":\"u\",\"outcome\":\"taken\",\"reason\":422,\"detail\":\"\",\"lastmod\":\"\","
                      "\"time\":\"t\"}")
        << "\"reason\"";
}

void TestPageList::jsonLineRefusals()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, says);
    QString problem;
    QVERIFY(!Wire::ReadPageRowJsonLine(line, &problem));
    QVERIFY(!problem.isEmpty());
    QVERIFY2(problem.contains(says), qPrintable(problem));
}

void TestPageList::spreadsheetSafe_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("safe");
    QTest::newRow("a formula") << "=HYPERLINK(\"http://x.example/\")"
                               << "'=HYPERLINK(\"http://x.example/\")";
    QTest::newRow("plus") << "+1+1"
                          << "'+1+1";
    QTest::newRow("minus") << "-2+3"
                           << "'-2+3";
    QTest::newRow("at") << "@SUM(A1)"
                        << "'@SUM(A1)";
    QTest::newRow("tab") << "\t=1"
                         << "'\t=1";
    QTest::newRow("carriage return") << "\r=1"
                                     << "'\r=1";
    // An equals sign further inside changes nothing; what counts is how the field begins.
    QTest::newRow("an address") << "https://s.example/=x"
                                << "https://s.example/=x";
    QTest::newRow("a word of the contract") << "not sent"
                                            << "not sent";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPageList::spreadsheetSafe()
{
    QFETCH(QString, field);
    QFETCH(QString, safe);
    QCOMPARE(Wire::SpreadsheetSafe(field), safe);
    // Ties the two functions together: a field is reported as formula-like exactly when the guard
    // changes it.
    QCOMPARE(Wire::StartsLikeFormula(field), safe != field);
    const Wire::PageRow row {field, QStringLiteral("taken"), field, field, QString(), QStringLiteral("t")};
    const Wire::PageRow guarded = Wire::SpreadsheetSafe(row);
    QCOMPARE(guarded.url, safe);
    QCOMPARE(guarded.detail, safe);
    QCOMPARE(guarded.outcome, QStringLiteral("taken"));
}

void TestPageList::tokens_data()
{
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("valid");
    QTest::newRow("32 lowercase hex") << QByteArray("0123456789abcdef0123456789abcdef") << true;
    QTest::newRow("upper case") << QByteArray("0123456789ABCDEF0123456789abcdef") << false;
    QTest::newRow("31 characters") << QByteArray("0123456789abcdef0123456789abcde") << false;
    QTest::newRow("33 characters") << QByteArray("0123456789abcdef0123456789abcdef0") << false;
    // 27 characters plus "&x=1f" make 32, so the length is right and the characters alone cause
    // the refusal. Otherwise such a token could add a parameter to the query built below.
    QTest::newRow("a query inside") << QByteArray("0123456789abcdef0123456789a&x=1f") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestPageList::tokens()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, valid);
    QCOMPARE(Wire::IsPageListToken(token), valid);
    // These two checks use a fixed token and so repeat unchanged for each data row; the second
    // argument adds the JSON lines format to the query.
    QCOMPARE(Wire::PageListQuery("0123456789abcdef0123456789abcdef"),
             QByteArray("?pages=0123456789abcdef0123456789abcdef"));
    QCOMPARE(Wire::PageListQuery("0123456789abcdef0123456789abcdef", true),
             QByteArray("?pages=0123456789abcdef0123456789abcdef&format=jsonl"));
}

QTEST_GUILESS_MAIN(TestPageList)
#include "tst_pagelist.moc"
