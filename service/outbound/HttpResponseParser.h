#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

// Reads one HTTP/1.1 response from the bytes of a connection as they come:
// the status line, the header fields, then a body framed by Content-Length,
// by chunked transfer coding, or by the end of the connection. Interim 1xx
// responses are skipped. Of a body longer than the limit only the part up to
// the limit is kept: the response ends there as "too large" and the
// connection cannot be reused.
// Bytes after the end of the response are left to the caller.
class HttpResponseParser
{
public:
    explicit HttpResponseParser(qint64 maxBodyBytes = 256 * 1024, qsizetype maxHeaderBytes = 64 * 1024);

    // Takes the body's bytes as they come instead of keeping them; returns
    // false to stop reading (the response then fails as stopped). The
    // header is complete when it is first called.
    using BodySink = std::function<bool(const char *data, qsizetype size)>;

    // Starts over for the next response on the connection. A response to
    // HEAD carries no body, whatever its header says. maxBodyBytes > 0
    // replaces the body limit from now on; a sink, when given, takes the
    // body (still counted against the limit) for this response only.
    void reset(bool headRequest = false, qint64 maxBodyBytes = 0, BodySink sink = {});

    // Takes bytes; returns how many it used. It uses none once the response
    // is complete or broken.
    qsizetype feed(const char *data, qsizetype size);
    qsizetype feed(const QByteArray &data) { return feed(data.constData(), data.size()); }

    // The connection ended. A body that runs to the close is complete; any
    // other unfinished response is broken (returns whether it is complete).
    bool connectionClosed();

    bool isComplete() const { return m_state == State::Done; }
    bool hasFailed() const { return m_state == State::Failed; }
    // Nothing of a response has come yet (a reused connection closed by the
    // server before it answered can safely take the request again).
    bool receivedNothing() const { return m_received == 0; }

    int status() const { return m_status; }
    const QByteArray &reason() const { return m_reason; }
    // The first value of a header field, by case-insensitive name.
    QByteArray header(QByteArrayView name) const;
    const QList<QPair<QByteArray, QByteArray>> &headers() const { return m_headers; }
    const QByteArray &body() const { return m_body; }
    // The body's bytes read so far (kept or handed to the sink).
    qint64 bodyBytes() const { return m_bodyBytes; }
    // The sink asked to stop.
    bool stoppedBySink() const { return m_stopped; }
    bool tooLarge() const { return m_tooLarge; }
    // Whether the connection may carry another request after this response.
    bool keepAlive() const;
    const QString &errorText() const { return m_error; }

private:
    enum class State {
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        UntilClose,
        Done,
        Failed
    };
    enum class Framing { None, Length, Chunked, UntilClose };

    bool fail(const QString &text);
    bool takeLine(const char *data, qsizetype size, qsizetype &used, QByteArray &line, bool &complete);
    bool statusLine(const QByteArray &line);
    bool headerLine(const QByteArray &line);
    bool headersDone();
    void appendBody(const char *data, qsizetype size);

    qint64 m_maxBody;
    qsizetype m_maxHeader;
    bool m_head = false;
    State m_state = State::StatusLine;
    Framing m_framing = Framing::None;
    QByteArray m_line; // a line not yet ended
    qsizetype m_headerBytes = 0;
    qint64 m_received = 0;
    qint64 m_remaining = 0; // of the body or of the current chunk
    int m_status = 0;
    int m_minorVersion = 1;
    bool m_connectionClose = false;
    bool m_connectionKeepAlive = false;
    bool m_tooLarge = false;
    bool m_stopped = false;
    qint64 m_bodyBytes = 0;
    BodySink m_sink;
    QByteArray m_reason;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QString m_error;
};
