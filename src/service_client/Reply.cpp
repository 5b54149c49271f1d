#include "service_client/Reply.h"

#include "wire/AsciiText.h"
#include "wire/TextCoding.h"

#include <QtAlgorithms>

#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Marks a reply whose Content-Length fields disagree or hold no length.
constexpr qint64 ConflictingLength = -2;

// What the header fields (the lines after the status line) say about the body.
struct BodyFraming
{
    // A Transfer-Encoding field whose last coding is "chunked" (the first
    // such field counts).
    bool chunked = false;
    // The length the Content-Length fields declare, -1 when they declare none,
    // or ConflictingLength when they (or the values of a list in one of them)
    // differ or one is no decimal number: such a reply cannot be told from a
    // reply that smuggles a second one.
    qint64 declaredLength = -1;
};

// The lengths of one Content-Length field's value folded into length.
qint64 FoldLengths(QByteArrayView values, qint64 length)
{
    for (;;) {
        const qsizetype comma = values.indexOf(',');
        const QByteArrayView value = TrimmedView(comma < 0 ? values : values.first(comma));
        bool digits = !value.isEmpty() && value.size() <= 18;
        for (const char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (!digits)
            return ConflictingLength;
        const qint64 number = value.toLongLong();
        if (length >= 0 && number != length)
            return ConflictingLength;
        length = number;
        if (comma < 0)
            return length;
        values = values.sliced(comma + 1);
    }
}

// One walk over the field lines, field names in any case.
BodyFraming ReadBodyFraming(QByteArrayView fields)
{
    BodyFraming framing;
    bool transferEncodingSeen = false;
    qsizetype pos = 0;
    while (pos < fields.size()) {
        qsizetype end = fields.indexOf("\r\n", pos);
        if (end < 0)
            end = fields.size();
        const QByteArrayView line = fields.sliced(pos, end - pos);
        pos = end + 2;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = TrimmedView(line.first(colon));
        if (!transferEncodingSeen && EqualsIgnoringCase(name, "transfer-encoding")) {
            transferEncodingSeen = true;
            QByteArrayView value = TrimmedView(line.sliced(colon + 1));
            const qsizetype lastComma = value.lastIndexOf(',');
            if (lastComma >= 0)
                value = TrimmedView(value.sliced(lastComma + 1));
            framing.chunked = EqualsIgnoringCase(value, "chunked");
        } else if (framing.declaredLength != ConflictingLength && EqualsIgnoringCase(name, "content-length")) {
            framing.declaredLength = FoldLengths(line.sliced(colon + 1), framing.declaredLength);
        }
    }
    return framing;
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
        while (i < lineEnd && HexDigitValue(in[i]) >= 0) {
            size = size * 16 + HexDigitValue(in[i]);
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

namespace {

// The header part of the cut: status line, problem and where the body starts.
// ok is left false; the caller takes the body when problem stays empty.
HttpReply CheckReplyHeader(QByteArrayView view, qsizetype *bodyStart, BodyFraming *framing)
{
    HttpReply reply;
    const qsizetype headerEnd = view.indexOf(HeaderEnd);
    if (headerEnd < 0) {
        reply.statusLine = FirstLine(view).toByteArray();
        if (view.isEmpty())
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
    const QByteArrayView fields = statusEnd + 2 <= header.size() ? header.sliced(statusEnd + 2) : QByteArrayView();
    *bodyStart = headerEnd + HeaderEnd.size();
    *framing = ReadBodyFraming(fields);
    return reply;
}

QString BrokenChunksProblem(const QByteArray &statusLine)
{
    return QStringLiteral("The submission service sent a reply whose chunked body is broken: ") + QuoteLine(statusLine);
}

} // namespace

HttpReply CutReplyHeader(const QByteArray &response)
{
    // A shared copy: the body is cut from it when the bytes are first changed.
    return CutReplyHeader(QByteArray(response));
}

HttpReply CutReplyHeader(QByteArray &&response)
{
    qsizetype bodyStart = 0;
    BodyFraming framing;
    HttpReply reply = CheckReplyHeader(response, &bodyStart, &framing);
    if (!reply.problem.isEmpty())
        return reply;
    const bool chunked = framing.chunked;
    const qint64 declaredLength = framing.declaredLength;
    if (declaredLength == ConflictingLength && !chunked) {
        reply.problem = QStringLiteral("The submission service sent a reply with conflicting lengths: ")
            + QuoteLine(reply.statusLine);
        return reply;
    }
    if (chunked) {
        if (!DecodeChunkedBody(response.sliced(bodyStart), &reply.body)) {
            reply.problem = BrokenChunksProblem(reply.statusLine);
            return reply;
        }
    } else {
        // Dropping the front of an unshared array moves no bytes.
        reply.body = std::move(response);
        reply.body.remove(0, bodyStart);
        // A body shorter than its own Content-Length was cut off on the way,
        // for example by a reset in the middle of the reply.
        if (declaredLength > reply.body.size()) {
            reply.body.clear();
            reply.problem = QStringLiteral("The submission service's reply was cut off before its end: ")
                + QuoteLine(reply.statusLine);
            return reply;
        }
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

QByteArray SourceFileBytes(QByteArray &&body)
{
    body.append("\r\n");
    return std::move(body);
}

QByteArray ReadBackFields(const QByteArray &fileBytes)
{
    const char *const data = fileBytes.constData();
    const qsizetype size = fileBytes.size();
    QByteArray page;
    page.resize(size);
    char *const pageStart = page.data();
    // The page is never longer than the bytes read so far: out <= pageStart + pos.
    char *out = pageStart;

    qsizetype pos = 0;
    while (pos < size) {
        while (pos < size && data[pos] == ' ')
            ++pos;
            // The field: every byte up to the next comma or CR, copied as it is
            // scanned. Sixteen bytes at a time where the processor allows it; a
            // block is stored whole, and only its bytes before the delimiter count.
#if defined(__SSE2__)
        const __m128i comma = _mm_set1_epi8(',');
        const __m128i cr = _mm_set1_epi8('\r');
        while (size - pos >= 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + pos));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), block);
            const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, comma), _mm_cmpeq_epi8(block, cr)));
            if (hits != 0) {
                const int length = qCountTrailingZeroBits(static_cast<quint32>(hits));
                out += length;
                pos += length;
                break;
            }
            out += 16;
            pos += 16;
        }
#endif
        while (pos < size && data[pos] != ',' && data[pos] != '\r')
            *out++ = data[pos++];
        if (pos >= size)
            break;
        // The delimiter is consumed: a comma alone, a CR with the LF right
        // after it. A CR without an LF after it is consumed alone, and the
        // next field starts right behind it.
        const bool crLf = data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n';
        pos += crLf ? 2 : 1;
    }
    page.truncate(out - pageStart);
    return page;
}
