#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// What the outbound client is asked to send and what it hands back: plain
// values, so that whoever builds requests and reads answers needs no socket.

// How the address a request connects to is found. Engines are reached by
// name as the configuration gives them. A site's own pages are fetched on an
// address the service looks up itself and connects to directly, so that the
// address checked is the address used (a second lookup could answer
// otherwise); with PublicOnly every address the name has must be public.
enum class AddressRule { ByName, LookedUp, PublicOnly };

struct HttpAnswer;

// Takes an answer's body as it comes, instead of the answer keeping it:
// head holds the status and header fields (no body); returns false to stop
// reading, which ends the request as broken and drops its connection. It is
// called from within the client's reading and must not cancel the request.
using AnswerBodySink = std::function<bool(const HttpAnswer &head, const char *data, qsizetype size)>;

struct OutboundRequest
{
    QByteArray method = "GET";
    QUrl url;
    QByteArray contentType; // for a body
    QByteArray body;
    int timeoutMs = 0; // 0: the client's own limit; else the smaller of the two
    AddressRule addressRule = AddressRule::ByName;
    QByteArray acceptEncoding; // an Accept-Encoding field when not empty (the body is handed over as coded)
    qint64 maxAnswerBytes = 0; // 0: the client's own limit; else this one (for the body)
    AnswerBodySink bodySink;   // when set, the body goes here and the answer's body stays empty
    // Validators of an earlier answer (If-None-Match, If-Modified-Since) when not empty.
    QByteArray ifNoneMatch;
    QByteArray ifModifiedSince;
};

// The origin requests are paced and held back by: scheme://host:port.
QString OriginOf(const QUrl &url);

struct HttpAnswer
{
    int httpStatus = 0;        // 0 when no HTTP answer came
    bool timedOut = false;     // the submission's time ran out
    bool networkError = false; // no HTTP answer: refused, unknown host, TLS, reset ...
    bool notPublic = false;    // with networkError: the name leads to an address PublicOnly refuses
    bool heldBack = false;     // not sent: the origin asked for a pause (429 earlier)
    bool tooLarge = false;     // the answer was longer than the service reads
    bool broken = false;       // an answer began but was cut short or could not be read
    QByteArray body;
    QByteArray retryAfter; // the Retry-After field, as sent
    QByteArray location;   // the Location field of a redirect not followed
    QByteArray contentType;
    QByteArray contentEncoding;
    QByteArray etag;         // the ETag field, as sent
    QByteArray lastModified; // the Last-Modified field, as sent
    // The fields a page check judges by (X-Robots-Tag, Link), each as often as sent.
    QList<QPair<QByteArray, QByteArray>> pageFields;
    QString errorText; // of a network error
};

// The wait a Retry-After field asks for, in milliseconds from now: a number
// of seconds, or an HTTP date in any of its three forms (Sun, 06 Nov 1994
// 08:49:37 GMT / Sunday, 06-Nov-94 08:49:37 GMT / Sun Nov  6 08:49:37 1994);
// a date already past waits 0. Nothing when the field is empty or unreadable.
std::optional<qint64> RetryAfterMs(const QByteArray &retryAfter, const QDateTime &now);

// Seconds to hold back after a 429: Retry-After as seconds or an HTTP date,
// else fallbackSeconds; never more than maxSeconds.
int RetryAfterSeconds(const QByteArray &retryAfter, int fallbackSeconds, int maxSeconds, const QDateTime &now);
