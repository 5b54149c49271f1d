#include "service_client/Request.h"

#include <QTest>

namespace {

// Forty slots captioned "Engine 0" .. "Engine 39", none ticked.
QList<EngineSlot> ClearSlots()
{
    QList<EngineSlot> slots;
    for (int i = 0; i < EngineSlotCount; ++i)
        slots.append({QStringLiteral("Engine %1").arg(i), 0});
    return slots;
}

const QString ServiceAddress = QStringLiteral("submit.quillomat.example/cgi-bin/quillo/quillomat.cgi");

} // namespace

class TestRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wireName_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("wire");
        QTest::newRow("one blank") << QStringLiteral("Alpha Search") << QStringLiteral("Alpha_Search");
        QTest::newRow("two blanks") << QStringLiteral("A  B") << QStringLiteral("A__B");
        QTest::newRow("no blank") << QStringLiteral("Beta") << QStringLiteral("Beta");
        QTest::newRow("ampersand kept") << QStringLiteral("A&B C") << QStringLiteral("A&B_C");
        QTest::newRow("empty") << QString() << QString();
    }
    void wireName()
    {
        QFETCH(QString, caption);
        QFETCH(QString, wire);
        QCOMPARE(WireName(caption), wire);
    }

    void encodeQueryValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain characters stay")
            << QStringLiteral("aZ09-._~/:@") << QByteArray("aZ09-._~/:@");
        QTest::newRow("e-mail stays") << QStringLiteral("user@mail.example") << QByteArray("user@mail.example");
        QTest::newRow("underscore stays") << QStringLiteral("Alpha_Search") << QByteArray("Alpha_Search");
        QTest::newRow("ampersand and equals")
            << QStringLiteral("a&b=c") << QByteArray("a%26b%3Dc");
        QTest::newRow("blank, hash, question mark, percent, plus")
            << QStringLiteral(" #?%+") << QByteArray("%20%23%3F%25%2B");
        QTest::newRow("line break") << QStringLiteral("a\r\nb") << QByteArray("a%0D%0Ab");
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("caf\u00e9") << QByteArray("caf%C3%A9");
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void encodeQueryValue()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, encoded);
        QCOMPARE(EncodeQueryValue(text), encoded);
    }

    void submissionQuery_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QList<EngineSlot>>("slots");
        QTest::addColumn<QByteArray>("query");

        {
            QList<EngineSlot> slots = ClearSlots();
            slots[2] = {QStringLiteral("Alpha Search"), 1};
            slots[7] = {QStringLiteral("Beta"), 1};
            QTest::newRow("worked example")
                << QStringLiteral("user@mail.example") << QStringLiteral("www.site.example") << slots
                << QByteArray("?submit&timeout=15&email=user@mail.example&url=http://www.site.example"
                              "&Alpha_Search=1&Beta=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            slots[39].tickState = 1;
            slots[0].tickState = 1;
            QTest::newRow("slots 0 and 39 in slot order")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Engine_0=1&Engine_39=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            slots[0] = {QStringLiteral("Gamma"), 2};
            slots[1] = {QStringLiteral("Delta"), 1};
            slots[2] = {QStringLiteral("Epsilon"), 0};
            QTest::newRow("greyed and clear slots add nothing")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Delta=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            slots[5] = {QStringLiteral("Two  Blanks"), 1};
            QTest::newRow("two blanks give two underscores")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Two__Blanks=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            slots[3] = {QStringLiteral("A&B=C"), 1};
            QTest::newRow("values that need encoding")
                << QStringLiteral("a&b@x") << QStringLiteral("site.example/?q=1#top") << slots
                << QByteArray("?submit&timeout=15&email=a%26b@x&url=http://site.example/%3Fq%3D1%23top"
                              "&A%26B%3DC=1");
        }
        QTest::newRow("nothing ticked")
            << QStringLiteral("e@x") << QStringLiteral("h") << ClearSlots()
            << QByteArray("?submit&timeout=15&email=e@x&url=http://h");
    }
    void submissionQuery()
    {
        QFETCH(QString, email);
        QFETCH(QString, address);
        QFETCH(QList<EngineSlot>, slots);
        QFETCH(QByteArray, query);
        QCOMPARE(BuildSubmissionQuery(email, address, slots), query);
    }

    void splitServiceAddress_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("serviceHost");
        QTest::addColumn<QString>("connectHost");
        QTest::addColumn<int>("port");
        QTest::addColumn<QByteArray>("path");

        QTest::newRow("update: no query")
            << ServiceAddress << QByteArray() << QStringLiteral("submit.quillomat.example")
            << QStringLiteral("submit.quillomat.example") << 80
            << QByteArray("/cgi-bin/quillo/quillomat.cgi");
        QTest::newRow("host with port")
            << QStringLiteral("127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi") << QByteArray("?submit")
            << QStringLiteral("127.0.0.1:8080") << QStringLiteral("127.0.0.1") << 8080
            << QByteArray("/cgi-bin/quillo/quillomat.cgi?submit");
        QTest::newRow("e-mail with slash does not move the split")
            << ServiceAddress << QByteArray("?submit&timeout=15&email=a/b@x&url=http://h")
            << QStringLiteral("submit.quillomat.example") << QStringLiteral("submit.quillomat.example")
            << 80 << QByteArray("/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=a/b@x&url=http://h");
        QTest::newRow("bracketed address with port")
            << QStringLiteral("[::1]:9000/cgi-bin/quillo/quillomat.cgi") << QByteArray()
            << QStringLiteral("[::1]:9000") << QStringLiteral("::1") << 9000
            << QByteArray("/cgi-bin/quillo/quillomat.cgi");
        QTest::newRow("port that is no number keeps 80")
            << QStringLiteral("host.example:http/x") << QByteArray() << QStringLiteral("host.example:http")
            << QStringLiteral("host.example") << 80 << QByteArray("/x");
    }
    void splitServiceAddress()
    {
        QFETCH(QString, serviceAddress);
        QFETCH(QByteArray, query);
        QFETCH(QString, serviceHost);
        QFETCH(QString, connectHost);
        QFETCH(int, port);
        QFETCH(QByteArray, path);
        const RequestTarget target = SplitServiceAddress(serviceAddress, query);
        QCOMPARE(target.serviceHost, serviceHost);
        QCOMPARE(target.connectHost, connectHost);
        QCOMPARE(int(target.port), port);
        QCOMPARE(target.requestPath, path);
    }

    void requestText_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("update")
            << ServiceAddress << QByteArray()
            << QByteArray("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"
                          "Host: submit.quillomat.example\r\n"
                          "Connection: close\r\n"
                          "Accept: */*\r\n"
                          "\r\n");
        QList<EngineSlot> slots = ClearSlots();
        slots[2] = {QStringLiteral("Alpha Search"), 1};
        QTest::newRow("submission to host with port")
            << QStringLiteral("127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi")
            << BuildSubmissionQuery(QStringLiteral("me@x.example"), QStringLiteral("site.example"), slots)
            << QByteArray("GET /cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=me@x.example"
                          "&url=http://site.example&Alpha_Search=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:8080\r\n"
                          "Connection: close\r\n"
                          "Accept: */*\r\n"
                          "\r\n");
    }
    void requestText()
    {
        QFETCH(QString, serviceAddress);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, text);
        QCOMPARE(BuildRequestText(SplitServiceAddress(serviceAddress, query)), text);
    }
};

QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
