#include "service_client/Reply.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr QByteArrayView HeaderEnd("\r\n\r\n");
// The longest part of a reply's first line quoted in a problem text.
constexpr qsizetype QuotedLineLimit = 200;

QString QuoteLine(QByteArrayView line)
{
    if (line.size() <= QuotedLineLimit)
        return QString::fromLatin1(line);
    return QString::fromLatin1(line.first(QuotedLineLimit)) + QStringLiteral("...");
}

// The first line of the reply: up to its first CR or LF, or the whole reply.
QByteArrayView FirstLine(QByteArrayView response)
{
    qsizetype end = 0;
    while (end < response.size() && response[end] != '\r' && response[end] != '\n')
        ++end;
    return response.first(end);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView TrimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool EqualsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

// "HTTP/x.y NNN reason": the three-digit status, or -1 when the line is no status line.
int StatusCode(QByteArrayView statusLine)
{
    if (!statusLine.startsWith("HTTP/"))
        return -1;
    const qsizetype space = statusLine.indexOf(' ');
    if (space < 0 || space + 4 > statusLine.size())
        return -1;
    int code = 0;
    for (qsizetype i = space + 1; i < space + 4; ++i) {
        const char c = statusLine[i];
        if (c < '0' || c > '9')
            return -1;
        code = code * 10 + (c - '0');
    }
    if (space + 4 < statusLine.size() && statusLine[space + 4] != ' ')
        return -1;
    return code;
}

// True when the header fields (the lines after the status line) declare a
// chunked body: a Transfer-Encoding field whose last coding is "chunked".
bool IsChunked(QByteArrayView fields)
{
    qsizetype pos = 0;
    while (pos < fields.size()) {
        qsizetype end = fields.indexOf("\r\n", pos);
        if (end < 0)
            end = fields.size();
        const QByteArrayView line = fields.sliced(pos, end - pos);
        pos = end + 2;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !EqualsIgnoringCase(TrimmedView(line.first(colon)), "transfer-encoding"))
            continue;
        QByteArrayView value = line.sliced(colon + 1);
        const qsizetype lastComma = value.lastIndexOf(',');
        if (lastComma >= 0)
            value = value.sliced(lastComma + 1);
        if (EqualsIgnoringCase(TrimmedView(value), "chunked"))
            return true;
    }
    return false;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool DecodeChunkedBody(const QByteArray &chunked, QByteArray *body)
{
    const QByteArrayView in(chunked);
    QByteArray out;
    out.reserve(chunked.size());
    qsizetype pos = 0;
    for (;;) {
        // chunk-size [ chunk-ext ] CRLF
        const qsizetype lineEnd = in.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        qsizetype i = pos;
        qint64 size = 0;
        while (i < lineEnd && HexValue(in[i]) >= 0) {
            size = size * 16 + HexValue(in[i]);
            if (size > MaxReplySize)
                return false;
            ++i;
        }
        if (i == pos)
            return false;
        while (i < lineEnd && IsBlank(in[i]))
            ++i;
        if (i < lineEnd && in[i] != ';')
            return false; // anything after the size other than a chunk extension
        pos = lineEnd + 2;

        if (size == 0) {
            // The trailer section: field lines up to an empty line.
            for (;;) {
                const qsizetype end = in.indexOf("\r\n", pos);
                if (end < 0)
                    return false;
                const bool empty = end == pos;
                pos = end + 2;
                if (empty)
                    break;
            }
            break;
        }

        if (in.size() - pos < size + 2)
            return false;
        if (in[pos + size] != '\r' || in[pos + size + 1] != '\n')
            return false;
        out.append(in.sliced(pos, size));
        pos += size + 2;
    }
    *body = out;
    return true;
}

HttpReply CutReplyHeader(const QByteArray &response)
{
    HttpReply reply;
    const QByteArrayView view(response);
    const qsizetype headerEnd = view.indexOf(HeaderEnd);
    if (headerEnd < 0) {
        reply.statusLine = FirstLine(view).toByteArray();
        if (response.isEmpty())
            reply.problem = QStringLiteral("The submission service sent an empty reply.");
        else
            reply.problem = QStringLiteral("The submission service sent an incomplete reply: ")
                + QuoteLine(reply.statusLine);
        return reply;
    }

    const QByteArrayView header = view.first(headerEnd);
    qsizetype statusEnd = header.indexOf("\r\n");
    if (statusEnd < 0)
        statusEnd = header.size();
    reply.statusLine = header.first(statusEnd).toByteArray();

    const int code = StatusCode(reply.statusLine);
    if (code < 200 || code > 299) {
        reply.problem = QStringLiteral("The submission service sent an unexpected reply: ")
            + QuoteLine(reply.statusLine);
        return reply;
    }

    const QByteArrayView fields =
        statusEnd + 2 <= header.size() ? header.sliced(statusEnd + 2) : QByteArrayView();
    const qsizetype bodyStart = headerEnd + HeaderEnd.size();
    if (IsChunked(fields)) {
        if (!DecodeChunkedBody(response.sliced(bodyStart), &reply.body)) {
            reply.problem =
                QStringLiteral("The submission service sent a reply whose chunked body is broken: ")
                + QuoteLine(reply.statusLine);
            return reply;
        }
    } else {
        reply.body = response.sliced(bodyStart);
    }
    reply.ok = true;
    return reply;
}

QByteArray SourceFileBytes(const QByteArray &body)
{
    QByteArray bytes;
    bytes.reserve(body.size() + 2);
    bytes.append(body);
    bytes.append("\r\n");
    return bytes;
}

QByteArray ReadBackFields(const QByteArray &fileBytes)
{
    const char *const data = fileBytes.constData();
    const qsizetype size = fileBytes.size();
    QByteArray page;
    page.resize(size);
    char *out = page.data();

    // The next comma and the next CR at or after pos; each is searched again
    // only once pos has passed it, so the whole reading is one pass.
    auto find = [&](char c, qsizetype from) -> qsizetype {
        const void *hit = std::memchr(data + from, c, static_cast<size_t>(size - from));
        return hit ? static_cast<const char *>(hit) - data : size;
    };
    qsizetype nextComma = -1;
    qsizetype nextCr = -1;

    qsizetype pos = 0;
    while (pos < size) {
        while (pos < size && data[pos] == ' ')
            ++pos;
        if (pos >= size)
            break;
        if (nextComma < pos)
            nextComma = find(',', pos);
        if (nextCr < pos)
            nextCr = find('\r', pos);
        const qsizetype end = std::min(nextComma, nextCr);
        std::memcpy(out, data + pos, static_cast<size_t>(end - pos));
        out += end - pos;
        if (end >= size)
            break;
        // The delimiter is consumed: a comma alone, a CR with the LF right
        // after it. A CR without an LF after it is consumed alone, and the
        // next field starts right behind it.
        pos = end + 1;
        if (data[end] == '\r' && pos < size && data[pos] == '\n')
            ++pos;
    }
    page.truncate(out - page.constData());
    return page;
}
