#include "service_client/Request.h"

#include <QTest>

namespace {

// Forty slots captioned "Engine 0" .. "Engine 39", none ticked.
QList<EngineSlot> ClearSlots()
{
    // As a variable name, slots needs Qt's lower-case keyword macros switched off
    // (QT_NO_KEYWORDS); otherwise the preprocessor would remove the word. For the same reason the
    // class below has to write Q_SLOTS.
    QList<EngineSlot> slots;
    // The tests write to indexes as high as 39, so a slot count below 40 would put them past the
    // end of the list.
    for (int i = 0; i < EngineSlotCount; ++i)
        slots.append({QStringLiteral("Engine %1").arg(i), TickState::Clear});
    // Returned by value, so a test row can tick slots in its own copy without affecting later
    // rows.
    return slots;
}

// Written without a scheme, which the rows below expect to be read as plain HTTP on port 80. The
// first slash ends the host, and the rest, slash included, is the path.
const QString ServiceAddress = QStringLiteral("submit.quillomat.example/cgi-bin/quillo/quillomat.cgi");

} // namespace

class TestRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Blanks are replaced one for one and not collapsed, so "A  B" gives two underscores. Other
    // characters pass through, since percent-encoding is a separate step.
    void wireName_data()
    {
        // Column names and types must agree with the QFETCH lines in the test, and the values of
        // each row must follow in column order. A mismatch shows up when the test runs, not when
        // it is compiled.
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("wire");
        QTest::newRow("one blank") << QStringLiteral("Alpha Search") << QStringLiteral("Alpha_Search");
        QTest::newRow("two blanks") << QStringLiteral("A  B") << QStringLiteral("A__B");
        QTest::newRow("no blank") << QStringLiteral("Beta") << QStringLiteral("Beta");
        QTest::newRow("ampersand kept") << QStringLiteral("A&B C") << QStringLiteral("A&B_C");
        // A null string serves as the empty input; QCOMPARE treats null and empty strings as
        // equal.
        QTest::newRow("empty") << QString() << QString();
    }
    void wireName()
    {
        QFETCH(QString, caption);
        QFETCH(QString, wire);
        QCOMPARE(WireName(caption), wire);
    }

    // The first rows fix the characters that stay readable, among them slash, colon and at sign.
    // Those that would break up a query are escaped as a percent sign and two upper-case hex
    // digits.
    void encodeQueryValue_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("plain characters stay") << QStringLiteral("aZ09-._~/:@") << QByteArray("aZ09-._~/:@");
        QTest::newRow("e-mail stays") << QStringLiteral("user@mail.example") << QByteArray("user@mail.example");
        QTest::newRow("underscore stays") << QStringLiteral("Alpha_Search") << QByteArray("Alpha_Search");
        QTest::newRow("ampersand and equals") << QStringLiteral("a&b=c") << QByteArray("a%26b%3Dc");
        // A bare plus would be read as a blank by a form decoder, and a bare percent sign as the
        // start of an escape, so both need encoding although they are printable.
        QTest::newRow("blank, hash, question mark, percent, plus")
            << QStringLiteral(" #?%+") << QByteArray("%20%23%3F%25%2B");
        QTest::newRow("line break") << QStringLiteral("a\r\nb") << QByteArray("a%0D%0Ab");
        // Encoding works on UTF-8 bytes and not on characters: U+00E9 is the two bytes C3 A9 and
        // so becomes two escapes.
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
            // The caption goes through the blank replacement first, so "Alpha Search" is sent as
            // Alpha_Search=1. Slot 7 follows slot 2 in the query because of its index.
            slots[2] = {QStringLiteral("Alpha Search"), TickState::Ticked};
            slots[7] = {QStringLiteral("Beta"), TickState::Ticked};
            QTest::newRow("worked example")
                << QStringLiteral("user@mail.example") << QStringLiteral("www.site.example") << slots
                << QByteArray("?submit&timeout=15&email=user@mail.example&url=http://www.site.example"
                              "&Alpha_Search=1&Beta=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            // Ticks the first and last index to catch a loop that starts or stops one slot off.
            // Slot 39 is ticked before slot 0, yet the query must list Engine_0 first.
            slots[39].tickState = TickState::Ticked;
            slots[0].tickState = TickState::Ticked;
            QTest::newRow("slots 0 and 39 in slot order")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Engine_0=1&Engine_39=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            // Three tick states side by side: only Ticked may yield a parameter. A test for "not
            // Clear" would wrongly let Gamma through.
            slots[0] = {QStringLiteral("Gamma"), TickState::Greyed};
            slots[1] = {QStringLiteral("Delta"), TickState::Ticked};
            slots[2] = {QStringLiteral("Epsilon"), TickState::Clear};
            QTest::newRow("greyed and clear slots add nothing")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Delta=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            slots[5] = {QStringLiteral("Two  Blanks"), TickState::Ticked};
            QTest::newRow("two blanks give two underscores")
                << QStringLiteral("e@x") << QStringLiteral("h") << slots
                << QByteArray("?submit&timeout=15&email=e@x&url=http://h&Two__Blanks=1");
        }
        {
            QList<EngineSlot> slots = ClearSlots();
            // Parameter names need encoding as well as values. Left bare, "A&B=C" would read as a
            // parameter A followed by B with the value "C=1"; encoded it stays one name,
            // A%26B%3DC. In the address the slash stays, while "?", "=" and "#" become %3F, %3D
            // and %23.
            slots[3] = {QStringLiteral("A&B=C"), TickState::Ticked};
            QTest::newRow("values that need encoding")
                << QStringLiteral("a&b@x") << QStringLiteral("site.example/?q=1#top") << slots
                << QByteArray("?submit&timeout=15&email=a%26b@x&url=http://site.example/%3Fq%3D1%23top"
                              "&A%26B%3DC=1");
        }
        // With no ticks the query ends right after the address, without a trailing ampersand.
        QTest::newRow("nothing ticked") << QStringLiteral("e@x") << QStringLiteral("h") << ClearSlots()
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

    // serviceHost is the form for the Host line, with brackets and any non-default port;
    // connectHost is the bare name or address to connect to. The last column is the path with the
    // query appended.
    void splitServiceAddress_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QString>("serviceHost");
        QTest::addColumn<QString>("connectHost");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("path");

        // Shared by the rows that have an empty query, where the request path must equal the path
        // of the address with no question mark added.
        const QByteArray script = "/cgi-bin/quillo/quillomat.cgi";
        QTest::newRow("update: no query")
            << ServiceAddress << QByteArray() << QStringLiteral("submit.quillomat.example")
            << QStringLiteral("submit.quillomat.example") << 80 << false << script;
        QTest::newRow("host with port") << QStringLiteral("127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi")
                                        << QByteArray("?submit") << QStringLiteral("127.0.0.1:8080")
                                        << QStringLiteral("127.0.0.1") << 8080 << false
                                        << QByteArray("/cgi-bin/quillo/quillomat.cgi?submit");
        // The split depends on the service address alone. Searching the joined text for its last
        // slash would find one inside the query and cut the host and path in the wrong place.
        QTest::newRow("e-mail with slash does not move the split")
            << ServiceAddress << QByteArray("?submit&timeout=15&email=a/b@x&url=http://h")
            << QStringLiteral("submit.quillomat.example") << QStringLiteral("submit.quillomat.example") << 80 << false
            << QByteArray("/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=a/b@x&url=http://h");
        QTest::newRow("bracketed address with port")
            << QStringLiteral("[::1]:9000/cgi-bin/quillo/quillomat.cgi") << QByteArray() << QStringLiteral("[::1]:9000")
            << QStringLiteral("::1") << 9000 << false << script;
        QTest::newRow("bracketed address, default port")
            << QStringLiteral("http://[::1]/x") << QByteArray() << QStringLiteral("[::1]") << QStringLiteral("::1")
            << 80 << false << QByteArray("/x");
        QTest::newRow("http scheme") << QStringLiteral("http://submit.example/cgi-bin/quillo/quillomat.cgi")
                                     << QByteArray() << QStringLiteral("submit.example")
                                     << QStringLiteral("submit.example") << 80 << false << script;
        // A written port is dropped from the Host form when it is the default of the scheme, so
        // ":80" under http gives the same result as no port at all.
        QTest::newRow("http scheme, port 80 written")
            << QStringLiteral("http://submit.example:80/p") << QByteArray() << QStringLiteral("submit.example")
            << QStringLiteral("submit.example") << 80 << false << QByteArray("/p");
        QTest::newRow("https scheme") << QStringLiteral("https://submit.example/cgi-bin/quillo/quillomat.cgi")
                                      << QByteArray("?submit") << QStringLiteral("submit.example")
                                      << QStringLiteral("submit.example") << 443 << true
                                      << QByteArray("/cgi-bin/quillo/quillomat.cgi?submit");
        QTest::newRow("https scheme, port 443 written")
            << QStringLiteral("https://submit.example:443/p") << QByteArray() << QStringLiteral("submit.example")
            << QStringLiteral("submit.example") << 443 << true << QByteArray("/p");
        // The default depends on the scheme and not on the number: 80 is kept under https, and in
        // the next row 443 is kept under http. TLS follows the scheme too, so port 443 alone does
        // not switch it on.
        QTest::newRow("https on port 80 names it")
            << QStringLiteral("https://submit.example:80/p") << QByteArray() << QStringLiteral("submit.example:80")
            << QStringLiteral("submit.example") << 80 << true << QByteArray("/p");
        QTest::newRow("http on port 443 names it")
            << QStringLiteral("http://submit.example:443/p") << QByteArray() << QStringLiteral("submit.example:443")
            << QStringLiteral("submit.example") << 443 << false << QByteArray("/p");
        // The scheme is matched without regard to case, while the host keeps its capitals. Port
        // 8443 differs from 443 and therefore stays in the Host form.
        QTest::newRow("scheme in capitals")
            << QStringLiteral("HTTPS://Submit.Example:8443/p") << QByteArray() << QStringLiteral("Submit.Example:8443")
            << QStringLiteral("Submit.Example") << 8443 << true << QByteArray("/p");
        // A "://" after the first slash belongs to the path. Taking the first one anywhere as the
        // end of a scheme would make "h.example/go/a" the scheme.
        QTest::newRow("\"://\" in the path of a bare address")
            << QStringLiteral("h.example/go/a://b") << QByteArray() << QStringLiteral("h.example")
            << QStringLiteral("h.example") << 80 << false << QByteArray("/go/a://b");
        // DNS and the Host line work with ASCII, so the name is expected in its "xn--" form in
        // both host fields.
        QTest::newRow("host name in other letters goes as ASCII")
            << QStringLiteral("http://b\u00fccher.example/p") << QByteArray() << QStringLiteral("xn--bcher-kva.example")
            << QStringLiteral("xn--bcher-kva.example") << 80 << false << QByteArray("/p");
        QTest::newRow("root path") << QStringLiteral("https://h.example/") << QByteArray("?submit")
                                   << QStringLiteral("h.example") << QStringLiteral("h.example") << 443 << true
                                   << QByteArray("/?submit");
    }
    void splitServiceAddress()
    {
        QFETCH(QString, serviceAddress);
        QFETCH(QByteArray, query);
        QFETCH(QString, serviceHost);
        QFETCH(QString, connectHost);
        QFETCH(int, port);
        QFETCH(bool, tls);
        QFETCH(QByteArray, path);
        const RequestTarget target = SplitServiceAddress(serviceAddress, query);
        // Checked first, because a failed QCOMPARE leaves the function: a refused address then
        // reports its reason instead of a puzzling empty host.
        QCOMPARE(target.problem, QString());
        QCOMPARE(target.serviceHost, serviceHost);
        QCOMPARE(target.connectHost, connectHost);
        // The cast matches the int column, so that both sides of the comparison have the same
        // type.
        QCOMPARE(int(target.port), port);
        QCOMPARE(target.tls, tls);
        QCOMPARE(target.requestPath, path);
    }

    // Addresses that cannot be used are refused with a reason, and nothing of
    // them reaches a request.
    void malformedServiceAddress_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QString>("problemContains");
        QTest::newRow("empty") << QString() << QStringLiteral("empty");
        QTest::newRow("blanks") << QStringLiteral("   ") << QStringLiteral("empty");
        QTest::newRow("other scheme") << QStringLiteral("ftp://h.example/p") << QStringLiteral("\"ftp://\"");
        QTest::newRow("no path") << QStringLiteral("h.example:8080") << QStringLiteral("no path");
        QTest::newRow("scheme, no path") << QStringLiteral("https://h.example") << QStringLiteral("no path");
        QTest::newRow("no host") << QStringLiteral("http:///p") << QStringLiteral("no host");
        QTest::newRow("port only") << QStringLiteral(":8080/p") << QStringLiteral("no host");
        QTest::newRow("port no number") << QStringLiteral("h.example:http/x") << QStringLiteral("port");
        QTest::newRow("port empty") << QStringLiteral("h.example:/x") << QStringLiteral("port");
        QTest::newRow("port zero") << QStringLiteral("h.example:0/x") << QStringLiteral("port");
        QTest::newRow("port too big") << QStringLiteral("h.example:65536/x") << QStringLiteral("port");
        QTest::newRow("port with sign") << QStringLiteral("h.example:+80/x") << QStringLiteral("port");
        QTest::newRow("user name") << QStringLiteral("http://me@h.example/p") << QStringLiteral("user name");
        QTest::newRow("IPv6 without brackets") << QStringLiteral("::1/p") << QStringLiteral("brackets");
        QTest::newRow("unclosed bracket") << QStringLiteral("[::1/p") << QStringLiteral("\"]\"");
        QTest::newRow("no IPv6 in brackets") << QStringLiteral("[h.example]/p") << QStringLiteral("no IPv6");
        QTest::newRow("blank in IPv6 brackets") << QStringLiteral("[:: ]/p") << QStringLiteral("no IPv6");
        QTest::newRow("blanks around an IPv6 address") << QStringLiteral("[ ::1 ]:8080/p") << QStringLiteral("no IPv6");
        QTest::newRow("junk after brackets") << QStringLiteral("[::1]x/p") << QStringLiteral("IPv6");
        QTest::newRow("blank in host") << QStringLiteral("h example/p") << QStringLiteral("host name");
        // A control character anywhere is refused before the address is
        // taken apart, so that no part of the reading (an IPv6 address
        // reader that skips blanks, say) can let it into the Host line.
        const QString control = QStringLiteral("control character");
        QTest::newRow("line end in host") << QStringLiteral("h.example\r\nX: y/p") << control;
        QTest::newRow("line end in path") << QStringLiteral("h.example/p\r\nX: y") << control;
        QTest::newRow("CR in IPv6 brackets") << QStringLiteral("[::\r]/") << control;
        QTest::newRow("LF in IPv6 brackets") << QStringLiteral("http://[::1\n]:8080/p") << control;
        QTest::newRow("tab before the host") << QStringLiteral("\th.example/p") << control;
        QTest::newRow("LF after the path") << QStringLiteral("https://h.example/p\n") << control;
        QTest::newRow("NUL in host") << QString::fromLatin1("h.exa\0mple/p", 12) << control;
        QTest::newRow("DEL in path") << QStringLiteral("h.example/p\x7f") << control;
        QTest::newRow("escape in scheme") << QStringLiteral("ht\x1btp://h.example/p") << control;
        QTest::newRow("only a line end") << QStringLiteral("\r\n") << control;
        QTest::newRow("blank in path") << QStringLiteral("h.example/a b") << QStringLiteral("path");
        QTest::newRow("query in path") << QStringLiteral("h.example/p?x=1") << QStringLiteral("path");
        QTest::newRow("fragment in path") << QStringLiteral("h.example/p#top") << QStringLiteral("path");
        QTest::newRow("letters outside ASCII in path")
            << QStringLiteral("h.example/b\u00fccher") << QStringLiteral("path");
    }
    void malformedServiceAddress()
    {
        QFETCH(QString, serviceAddress);
        QFETCH(QString, problemContains);
        QString problem;
        QVERIFY(!ParseServiceAddress(serviceAddress, &problem));
        QVERIFY2(problem.contains(problemContains), qPrintable(problem));
        const RequestTarget target = SplitServiceAddress(serviceAddress, "?submit");
        QCOMPARE(target.problem, problem);
        QVERIFY(target.serviceHost.isEmpty());
        QVERIFY(target.connectHost.isEmpty());
    }

    // Compares whole requests byte for byte, including header order, CRLF line ends and the empty
    // line that closes the headers. "Connection: close" asks the server to close the connection
    // after its answer.
    void requestText_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("update") << ServiceAddress << QByteArray()
                                << QByteArray("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"
                                              "Host: submit.quillomat.example\r\n"
                                              "Connection: close\r\n"
                                              "Accept: */*\r\n"
                                              "\r\n");
        // This row gets its query from BuildSubmissionQuery, so a change in query format makes it
        // fail along with the query test.
        QList<EngineSlot> slots = ClearSlots();
        slots[2] = {QStringLiteral("Alpha Search"), TickState::Ticked};
        QTest::newRow("submission to host with port")
            << QStringLiteral("127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi")
            << BuildSubmissionQuery(QStringLiteral("me@x.example"), QStringLiteral("site.example"), slots)
            << QByteArray("GET /cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=me@x.example"
                          "&url=http://site.example&Alpha_Search=1 HTTP/1.1\r\n"
                          "Host: 127.0.0.1:8080\r\n"
                          "Connection: close\r\n"
                          "Accept: */*\r\n"
                          "\r\n");
        // Inside TLS the bytes are the same; the Host line leaves out the default port.
        QTest::newRow("update over TLS") << QStringLiteral("https://submit.example:443/cgi-bin/quillo/quillomat.cgi")
                                         << QByteArray()
                                         << QByteArray("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"
                                                       "Host: submit.example\r\n"
                                                       "Connection: close\r\n"
                                                       "Accept: */*\r\n"
                                                       "\r\n");
        // 8443 is not the https default, so the Host line has to name it.
        QTest::newRow("update over TLS on another port")
            << QStringLiteral("https://127.0.0.1:8443/cgi-bin/quillo/quillomat.cgi") << QByteArray()
            << QByteArray("GET /cgi-bin/quillo/quillomat.cgi HTTP/1.1\r\n"
                          "Host: 127.0.0.1:8443\r\n"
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

    // No request carries a line end it was not written with: a query with
    // one makes no target, and a target made by hand loses its control bytes.
    void requestTextKeepsItsLines()
    {
        const RequestTarget refused = SplitServiceAddress(QStringLiteral("h.example/p"), "?a=1\r\nX: y");
        QVERIFY(!refused.problem.isEmpty());
        QVERIFY(refused.serviceHost.isEmpty());
        QVERIFY(refused.connectHost.isEmpty());

        RequestTarget made;
        made.serviceHost = QStringLiteral("h.example\r\nX-Injected: 1");
        made.requestPath = QByteArray("/p\r\n\x7fq\t\0z", 9);
        QCOMPARE(BuildRequestText(made),
                 QByteArray("GET /pqz HTTP/1.1\r\n"
                            "Host: h.exampleX-Injected: 1\r\n"
                            "Connection: close\r\n"
                            "Accept: */*\r\n"
                            "\r\n"));
    }

    // Which service addresses carry an exchange unencrypted off this machine.
    void unencryptedRemoteService_data()
    {
        QTest::addColumn<QString>("serviceAddress");
        QTest::addColumn<bool>("unencrypted");
        // Shortens the rows to plain literals. The address is converted as Latin-1, so a row with
        // other letters would need a different conversion.
        const auto row = [](const char *name, const char *address, bool unencrypted) {
            QTest::newRow(name) << QString::fromLatin1(address) << unencrypted;
        };
        row("http:// to a name", "http://submit.example/cgi-bin/q.cgi", true);
        row("bare form (plain HTTP) to a name", "submit.example:8080/cgi-bin/q.cgi", true);
        row("scheme in capitals", "HTTP://submit.example/q", true);
        row("http:// to a public IPv4 address", "http://192.0.2.7/q", true);
        row("http:// to a private IPv4 address", "http://10.1.2.3:8080/q", true);
        row("http:// to an IPv6 address", "http://[2001:db8::1]/q", true);
        // Loopback names are matched by whole labels: "localhost" itself or a name ending in
        // ".localhost". A plain prefix or suffix test would wrongly exempt this row or the next.
        row("a name that only begins like localhost", "http://localhost.example/q", true);
        row("a name ending in localhost without a dot", "http://mylocalhost/q", true);
        row("127.0.0.1", "http://127.0.0.1:8080/q", false);
        // The whole block whose first number is 127 is loopback, not just 127.0.0.1.
        row("elsewhere in 127.0.0.0/8", "127.45.6.7:8080/q", false);
        row("::1", "http://[::1]:8080/q", false);
        // An IPv4 address wrapped in IPv6 form has to be judged by the address inside it.
        row("IPv4-mapped loopback", "http://[::ffff:127.0.0.1]:8080/q", false);
        row("localhost", "http://localhost:8080/q", false);
        row("LOCALHOST", "LocalHost/q", false);
        row("a name under localhost", "http://svc.localhost/q", false);
        row("localhost with its root dot", "http://localhost./q", false);
        row("https:// to a name", "https://submit.example/q", false);
        row("HTTPS:// on another port", "HTTPS://submit.example:8443/q", false);
        // False here does not mean encrypted: the scheme is refused, so there is no service to
        // which an exchange could go.
        row("an address that cannot be read", "ftp://submit.example/q", false);
    }
    void unencryptedRemoteService()
    {
        QFETCH(QString, serviceAddress);
        QFETCH(bool, unencrypted);
        QCOMPARE(IsUnencryptedRemoteService(serviceAddress), unencrypted);
    }

    // A build that names no service address reaches its default through TLS.
    void builtInDefaultIsHttps()
    {
        // QStringLiteral needs the macro to expand to a quoted string literal; a bare address
        // would not compile.
        const QString address = QStringLiteral(QUILLOMAT_DEFAULT_SERVICE_ADDRESS);
        // Stricter than the parser, which also takes the scheme in capitals: the default must be
        // spelled in lower case.
        QVERIFY2(address.startsWith(QLatin1String("https://")), qPrintable(address));
        const std::optional<ServiceLocation> location = ParseServiceAddress(address);
        // Must come before the lines that look inside the optional; QVERIFY leaves the function on
        // failure, so an empty one is not dereferenced.
        QVERIFY(location);
        QVERIFY(location->tls);
        QCOMPARE(location->port, quint16(443));
        QVERIFY(!IsUnencryptedRemoteService(address));
    }
};

// Provides main() with a QCoreApplication, so the tests run without a display. The moc file is
// included after the class because Q_OBJECT is used in a source file, and its name must follow the
// name of this file.
QTEST_GUILESS_MAIN(TestRequest)
#include "tst_request.moc"
