/*
 * Parses one HTTP/1.x answer from bytes that arrive in pieces of any size. feed() runs a state
 * machine from the status line through the headers to the body, whose framing headersDone() picks:
 * none, a length, chunks, or everything until the connection closes. Unfinished lines wait in
 * m_line between calls, and the body goes to m_body or, if reset() was given one, to a sink. The
 * caller reports the end of the connection through connectionClosed(), since some bodies end only
 * there, and calls reset() before the next answer on the same connection.
 */
#include "HttpResponseParser.h"

#include "wire/TextCoding.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether a comma-separated field value holds the token, ignoring case.
bool HasToken(const QByteArray &value, const char *token)
{
    // Compares whole list items, so "Keep-Alive, Upgrade" holds "upgrade" while "closed" does not
    // count as "close".
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Bounds what is buffered for a chunk size line, line end included; these lines do not count
// towards the header limit.
constexpr qsizetype MaxChunkLine = 1024;

} // namespace

HttpResponseParser::HttpResponseParser(qint64 maxBodyBytes, qsizetype maxHeaderBytes)
    : m_maxBody(maxBodyBytes)
    , m_maxHeader(maxHeaderBytes)
{
}

void HttpResponseParser::reset(bool headRequest, qint64 maxBodyBytes, BodySink sink)
{
    m_head = headRequest;
    // Zero or less keeps the limit in force, which may come from an earlier reset() and not from
    // the constructor.
    if (maxBodyBytes > 0)
        m_maxBody = maxBodyBytes;
    m_sink = std::move(sink);
    m_stopped = false;
    m_bodyBytes = 0;
    m_state = State::StatusLine;
    m_framing = Framing::None;
    m_line.clear();
    m_headerBytes = 0;
    m_received = 0;
    m_remaining = 0;
    m_status = 0;
    m_minorVersion = 1;
    m_connectionClose = false;
    m_connectionKeepAlive = false;
    m_tooLarge = false;
    m_reason.clear();
    m_headers.clear();
    m_body.clear();
    m_error.clear();
}

// Always returns false, so a caller can fail and return in one statement. Once the state is
// Failed, feed() takes no more bytes until reset().
bool HttpResponseParser::fail(const QString &text)
{
    m_state = State::Failed;
    m_error = text;
    return false;
}

QByteArray HttpResponseParser::header(QByteArrayView name) const
{
    // The first field of that name wins; later ones stay in m_headers but are not returned here.
    for (const auto &field : m_headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return {};
}

bool HttpResponseParser::keepAlive() const
{
    // The connection can carry another answer only if this one ended at a known byte. A body cut
    // at the limit leaves its rest on the wire, and one read until close has used the connection
    // up.
    if (m_state != State::Done || m_tooLarge || m_framing == Framing::UntilClose || m_connectionClose)
        return false;
    // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 has to say keep-alive.
    return m_minorVersion >= 1 || m_connectionKeepAlive;
}

// Takes bytes up to and including the next LF into `line` (without CR LF).
// Returns false when the line grows past its limit.
bool HttpResponseParser::takeLine(const char *data, qsizetype size, qsizetype &used, QByteArray &line, bool &complete)
{
    const char *start = data + used;
    const qsizetype left = size - used;
    const void *lf = std::memchr(start, '\n', size_t(left));
    const qsizetype take = lf ? qsizetype(static_cast<const char *>(lf) - start) + 1 : left;
    const bool headerPart = m_state == State::StatusLine || m_state == State::Headers || m_state == State::Trailers;
    // Checked before anything is stored, so a line without an end cannot grow the buffer past its
    // limit. Header lines share one budget for the whole block, blank lines before the status line
    // included; a chunk line has its own.
    const bool tooLong = headerPart ? m_headerBytes + take > m_maxHeader : m_line.size() + take > MaxChunkLine;
    if (tooLong)
        return fail(headerPart ? QStringLiteral("the answer's header is too long")
                               : QStringLiteral("a chunk size line is too long"));
    if (headerPart)
        m_headerBytes += take;
    used += take;
    m_received += take;
    if (!lf) {
        // No line end yet: the piece is kept and the next call goes on from it. "HTT" followed by
        // "P/1.1 200 OK" and its line end gives one line.
        m_line.append(start, take);
        complete = false;
        return true;
    }
    if (m_line.isEmpty()) {
        line = QByteArray(start, take - 1);
    } else {
        m_line.append(start, take - 1);
        line = m_line;
        m_line.clear();
    }
    // Done on the joined line, because CR and LF may arrive in different calls. A bare LF is
    // accepted as well.
    if (line.endsWith('\r'))
        line.chop(1);
    complete = true;
    return true;
}

bool HttpResponseParser::statusLine(const QByteArray &line)
{
    // HTTP/1.x SP 3DIGIT [SP reason]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !IsDigit(line.at(7)) || line.at(8) != ' '
        || !IsDigit(line.at(9)) || !IsDigit(line.at(10)) || !IsDigit(line.at(11))
        || (line.size() > 12 && line.at(12) != ' '))
        return fail(QStringLiteral("not an HTTP/1.x answer"));
    m_minorVersion = line.at(7) - '0';
    m_status = (line.at(9) - '0') * 100 + (line.at(10) - '0') * 10 + (line.at(11) - '0');
    if (m_status < 100)
        return fail(QStringLiteral("not an HTTP/1.x answer"));
    // Position 12 is the blank after the status. "HTTP/1.1 200" has just 12 characters, and mid()
    // then gives an empty reason.
    m_reason = line.mid(13);
    m_state = State::Headers;
    return true;
}

bool HttpResponseParser::headerLine(const QByteArray &line)
{
    if (line.startsWith(' ') || line.startsWith('\t'))
        return fail(QStringLiteral("a folded header line"));
    const qsizetype colon = line.indexOf(':');
    // Catches both a missing colon (-1) and an empty name (0).
    if (colon <= 0)
        return fail(QStringLiteral("a header line without a name"));
    const QByteArray name = line.left(colon);
    for (char c : name) {
        // Also refuses a blank before the colon, as in "Content-Length : 5". Bytes above 127 are
        // negative where char is signed and fall to the first test; where it is unsigned, the
        // second catches them.
        if (c <= ' ' || c >= 127)
            return fail(QStringLiteral("a header name with a blank or control character"));
    }
    m_headers.append({name, line.mid(colon + 1).trimmed()});
    return true;
}

// Runs at the blank line that ends the headers, and chooses the body's framing and the next state
// from the status and the fields.
bool HttpResponseParser::headersDone()
{
    if (m_status >= 100 && m_status < 200) {
        if (m_status == 101)
            return fail(QStringLiteral("the server switched protocols"));
        // An interim answer: the real one follows.
        m_headers.clear();
        m_reason.clear();
        m_headerBytes = 0;
        m_state = State::StatusLine;
        return true;
    }
    bool transferEncoding = false;
    bool chunked = false;
    bool hasLength = false;
    qint64 length = -1;
    for (const auto &field : std::as_const(m_headers)) {
        const QByteArray &name = field.first;
        const QByteArray &value = field.second;
        if (name.compare("Connection", Qt::CaseInsensitive) == 0) {
            m_connectionClose = m_connectionClose || HasToken(value, "close");
            m_connectionKeepAlive = m_connectionKeepAlive || HasToken(value, "keep-alive");
        } else if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            transferEncoding = true;
            // Only the last coding decides whether the body is chunked.
            const QList<QByteArray> codings = value.split(',');
            // "gzip, chunked" is chunked, "chunked, gzip" is not. With several such fields the
            // last one decides. split() gives at least one item even for an empty value, so
            // constLast() is valid.
            chunked = codings.constLast().trimmed().compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            for (const QByteArray &part : value.split(',')) {
                const QByteArray digits = part.trimmed();
                // Eighteen digits stay below the 64-bit maximum of about 9.2 * 10^18, so the sum
                // below cannot overflow.
                if (digits.isEmpty() || digits.size() > 18)
                    return fail(QStringLiteral("an unreadable Content-Length"));
                qint64 n = 0;
                for (char c : digits) {
                    if (!IsDigit(c))
                        return fail(QStringLiteral("an unreadable Content-Length"));
                    n = n * 10 + (c - '0');
                }
                // Repeated equal values, "5, 5" or two fields, are accepted; "5, 6" leaves the end
                // of the body unclear and fails.
                if (hasLength && n != length)
                    return fail(QStringLiteral("Content-Length values that disagree"));
                hasLength = true;
                length = n;
            }
        }
    }
    // These answers have no body whatever their headers say; waiting for the announced length
    // would hang.
    if (m_head || m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        m_state = State::Done;
    } else if (transferEncoding) {
        // The transfer coding wins over a Content-Length, and such a
        // connection is not trusted for another request.
        if (hasLength)
            m_connectionClose = true;
        if (chunked) {
            m_framing = Framing::Chunked;
            m_state = State::ChunkSize;
        } else {
            m_framing = Framing::UntilClose;
            m_state = State::UntilClose;
        }
    } else if (hasLength) {
        m_framing = Framing::Length;
        m_remaining = length;
        // An empty body must be done at once: the Body state moves on only when another byte
        // arrives.
        m_state = length == 0 ? State::Done : State::Body;
    } else {
        m_framing = Framing::UntilClose;
        m_state = State::UntilClose;
    }
    return true;
}

void HttpResponseParser::appendBody(const char *data, qsizetype size)
{
    if (m_tooLarge)
        return;
    if (m_sink) {
        // With a limit of 10, 8 bytes passed on and 5 arriving, the sink gets 2 and the answer
        // ends as too large. A body of exactly 10 bytes is not too large; the eleventh byte makes
        // it so.
        const qsizetype take = qsizetype(qMin<qint64>(size, m_maxBody - m_bodyBytes));
        m_bodyBytes += take;
        if (take > 0 && !m_sink(data, take)) {
            m_stopped = true;
            fail(QStringLiteral("the reader stopped"));
            return;
        }
        if (take < size) {
            m_tooLarge = true;
            m_state = State::Done;
        }
        return;
    }
    if (m_body.size() + size > m_maxBody) {
        // The first part is kept (a page's head is read from it); the rest
        // is not read.
        m_body.append(data, qsizetype(m_maxBody - m_body.size()));
        m_bodyBytes = m_body.size();
        m_tooLarge = true;
        m_state = State::Done;
        return;
    }
    m_body.append(data, size);
    m_bodyBytes = m_body.size();
}

// Returns how many bytes were used. Fewer than size means the answer is done or has failed, and
// the remaining bytes were not looked at.
qsizetype HttpResponseParser::feed(const char *data, qsizetype size)
{
    qsizetype used = 0;
    while (used < size) {
        switch (m_state) {
        case State::Done:
        case State::Failed: return used;
        case State::Body:
        case State::ChunkData: {
            const qsizetype take = qsizetype(qMin<qint64>(m_remaining, size - used));
            appendBody(data + used, take);
            used += take;
            m_received += take;
            // Has to come before the bookkeeping below, which at a chunk's last byte would
            // overwrite Done or Failed with ChunkDataEnd.
            if (m_state == State::Done || m_state == State::Failed)
                return used; // too large, or the sink stopped
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = m_state == State::Body ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::UntilClose:
            appendBody(data + used, size - used);
            m_received += size - used;
            used = size;
            if (m_state == State::Done || m_state == State::Failed)
                return used;
            break;
        case State::StatusLine:
        case State::Headers:
        case State::ChunkSize:
        case State::ChunkDataEnd:
        case State::Trailers: {
            QByteArray line;
            bool complete = false;
            if (!takeLine(data, size, used, line, complete))
                return used;
            if (!complete)
                return used;
            switch (m_state) {
            case State::StatusLine:
                // Some servers send a blank line before the status line.
                if (!line.isEmpty() && !statusLine(line))
                    return used;
                break;
            case State::Headers:
                if (!(line.isEmpty() ? headersDone() : headerLine(line)))
                    return used;
                break;
            case State::ChunkSize: {
                // Extensions after the semicolon are ignored: "1A;x=1" is a chunk of 26 bytes.
                const qsizetype end = line.indexOf(';');
                const QByteArray digits = (end < 0 ? line : line.left(end)).trimmed();
                // Fifteen hex digits reach at most 2^60 - 1, which fits the signed 64-bit size.
                if (digits.isEmpty() || digits.size() > 15) {
                    fail(QStringLiteral("an unreadable chunk size"));
                    return used;
                }
                qint64 n = 0;
                for (char c : digits) {
                    const int v = HexDigitValue(c);
                    if (v < 0) {
                        fail(QStringLiteral("an unreadable chunk size"));
                        return used;
                    }
                    n = n * 16 + v;
                }
                m_remaining = n;
                if (n == 0) {
                    // Trailers get a fresh header budget.
                    m_headerBytes = 0;
                    m_state = State::Trailers;
                } else {
                    m_state = State::ChunkData;
                }
                break;
            }
            case State::ChunkDataEnd:
                // Only the line end may follow a chunk's data: size 3 with "abcd" leaves "d" here
                // and fails.
                if (!line.isEmpty()) {
                    fail(QStringLiteral("a chunk longer than its size"));
                    return used;
                }
                m_state = State::ChunkSize;
                break;
            case State::Trailers:
                // Trailer fields are read and dropped; the blank line ends the answer.
                if (line.isEmpty())
                    m_state = State::Done;
                break;
            default: break;
            }
            break;
        }
        }
    }
    return used;
}

bool HttpResponseParser::connectionClosed()
{
    // For a body without a length or chunks the close is the regular end. In the other unfinished
    // states it means the answer was cut short.
    if (m_state == State::UntilClose)
        m_state = State::Done;
    if (m_state == State::Done)
        return true;
    // An earlier failure keeps its own, more exact text.
    if (m_state != State::Failed) {
        fail(m_received == 0 ? QStringLiteral("the connection closed without an answer")
                             : QStringLiteral("the connection closed before the answer was complete"));
    }
    return false;
}
