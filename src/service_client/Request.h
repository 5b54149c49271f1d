#pragma once

#include "shared/EngineSlot.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Building the requests to the submission service: plain functions of their inputs.

// A query value as it goes out: letters, digits and - . _ ~ / : @ stay as they
// are; every other byte of the UTF-8 text goes out as %XX (upper-case hex), so
// that no typed or received text can change the request's structure.
QByteArray EncodeQueryValue(const QString &text);

// "?submit&timeout=15&email=" + e-mail + "&url=http://" + address, then
// "&" + wire name + "=1" for each slot whose tick state is exactly 1, in slot order.
QByteArray BuildSubmissionQuery(const QString &email, const QString &address,
                                const QList<EngineSlot> &slots);

// Where one exchange goes. ServiceAddress + query is split at its first "/":
// the part before it is the host (ServiceHost, sent in the Host header), the
// rest is the request path. A host written as host:port connects to that port;
// without a port the exchange uses port 80.
struct RequestTarget
{
    QString serviceHost;    // as written, e.g. "submit.example" or "127.0.0.1:8080"
    QString connectHost;    // the host name alone
    quint16 port = 80;
    QByteArray requestPath; // begins with "/"
};

RequestTarget SplitServiceAddress(const QString &serviceAddress, const QByteArray &query);

// The request text, byte for byte:
// "GET " path " HTTP/1.1" CRLF "Host: " host CRLF "Connection: close" CRLF "Accept: */*" CRLF CRLF
QByteArray BuildRequestText(const RequestTarget &target);
