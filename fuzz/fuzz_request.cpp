// Building the client's requests from typed texts and a service address:
// no typed byte may change the request's structure.
#include "FuzzInput.h"
#include "service_client/Request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzParts(data, size, 4);
    const QString email = QString::fromUtf8(parts.at(0));
    const QString address = QString::fromUtf8(parts.at(1));
    const QString caption = QString::fromUtf8(parts.at(2));
    const QString service = QString::fromUtf8(parts.at(3));

    const QByteArray encoded = EncodeQueryValue(email);
    for (const char c : encoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~' || c == '/' || c == ':' || c == '@' || c == '%';
        FUZZ_CHECK(plain);
    }
    QList<EngineSlot> slots(2);
    slots[0].caption = caption;
    slots[0].tickState = TickState::Ticked;
    slots[1].caption = QStringLiteral("Beta Search");
    slots[1].tickState = TickState::Clear;
    const QByteArray query = BuildSubmissionQuery(email, address, slots);
    FUZZ_CHECK(query.startsWith("?submit&timeout=15&email="));
    const RequestTarget target = SplitServiceAddress(service, query);
    FUZZ_CHECK(target.requestPath.startsWith('/'));
    const QByteArray text = BuildRequestText(target);
    FUZZ_CHECK(text.startsWith("GET ") && text.endsWith("\r\n\r\n"));
    // No address, taken or not, adds a line: the request keeps its five line
    // ends, and no other control byte.
    FUZZ_CHECK(text.count('\r') == 5 && text.count('\n') == 5);
    for (const char c : text)
        FUZZ_CHECK(uchar(c) >= 0x20 ? uchar(c) != 0x7f : (c == '\r' || c == '\n'));
    // A taken address keeps the request line three words, its Host line one.
    if (target.problem.isEmpty()) {
        const QByteArray requestLine = text.left(text.indexOf("\r\n"));
        FUZZ_CHECK(requestLine.count(' ') == 2 && requestLine.endsWith(" HTTP/1.1"));
        FUZZ_CHECK(!target.serviceHost.isEmpty() && !target.serviceHost.contains(QLatin1Char(' ')));
    } else {
        FUZZ_CHECK(target.serviceHost.isEmpty() && target.connectHost.isEmpty());
    }
    return 0;
}
