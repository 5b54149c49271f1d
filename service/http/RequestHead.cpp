/*
 * Parses a request head out of the bytes received so far and keeps nothing between calls, so a
 * caller with more bytes calls again on the whole buffer. The request line is cut and checked
 * first, then the field lines one by one up to the empty line, and last the target is split into
 * path and query, which needs the Host value found before. The first broken rule ends the reading
 * with a Refused head; bytes that merely stop early give an Incomplete one. A small table supplies
 * the reason phrases for replies.
 */
#include "RequestHead.h"

#include "wire/AsciiText.h"

namespace {

// Counted in bytes, not lines: eight CR LF pairs still pass, a seventeenth byte is refused.
constexpr qsizetype MaxLeadingEmptyBytes = 16;

// Works on a copy of the head, so whatever was read before the refusal, such as the method, stays
// in the result beside the status.
RequestHead Refused(RequestHead head, int status, const QString &problem)
{
    head.state = RequestHead::State::Refused;
    head.status = status;
    head.problem = problem;
    return head;
}

// The characters of a token (method, field name).
bool IsTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

// An empty text is no token, which is what refuses an empty method.
bool IsToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!IsTokenChar(c))
            return false;
    }
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The line from pos up to its LF: its end without a CR before the LF, or -1
// when no LF has arrived yet.
qsizetype LineEnd(QByteArrayView in, qsizetype pos, qsizetype *next)
{
    // next is set only when an LF was found, so callers must look at the result before using it.
    const qsizetype lf = in.indexOf('\n', pos);
    if (lf < 0)
        return -1;
    *next = lf + 1;
    // lf > pos keeps the look-back inside this line. Only one CR is taken off: of "a\r\r\n" the
    // text "a\r" remains, which the field check then refuses.
    return lf > pos && in[lf - 1] == '\r' ? lf - 1 : lf;
}

// "METHOD SP target SP HTTP/x.y"; an empty problem when it is one.
void ReadRequestLine(QByteArrayView line, RequestHead *head, int *status, QString *problem)
{
    // The first and the last blank bound the target, so extra blanks end up inside it: "GET /a b
    // HTTP/1.1" gives the target "/a b", which the character check below refuses.
    const qsizetype first = line.indexOf(' ');
    const qsizetype last = line.lastIndexOf(' ');
    if (first <= 0 || last == first || last + 1 >= line.size()) {
        *status = 400;
        *problem = QStringLiteral("The request line is not of the form \"METHOD /path HTTP/1.1\".");
        return;
    }
    const QByteArrayView method = line.first(first);
    const QByteArrayView target = line.sliced(first + 1, last - first - 1);
    const QByteArrayView version = line.sliced(last + 1);
    bool targetOk = !target.isEmpty();
    for (const char c : target) {
        // Both bounds are needed whatever the sign of char: bytes from 0x80 up are negative where
        // it is signed and caught by the first test, else by the second.
        if (c < 0x21 || c > 0x7e)
            targetOk = false;
    }
    if (!IsToken(method) || !targetOk) {
        *status = 400;
        *problem = QStringLiteral("The request line is not of the form \"METHOD /path HTTP/1.1\".");
        return;
    }
    // The size is tested first, so the fixed indexes 5, 6 and 7 are in range when they are read.
    if (version.size() != 8 || !version.startsWith("HTTP/") || !IsDigit(version[5]) || version[6] != '.'
        || !IsDigit(version[7])) {
        *status = 400;
        *problem = QStringLiteral("The request line does not end with an HTTP version such as HTTP/1.1.");
        return;
    }
    if (version[5] != '1') {
        *status = 505;
        *problem = QStringLiteral("The service speaks HTTP/1.1 only.");
        return;
    }
    // The head is filled only after every check has passed, so a refused request line leaves
    // method, target and version empty.
    head->method = method.toByteArray();
    head->target = target.toByteArray();
    // A later 1.x is answered as 1.1.
    head->version = version[7] == '0' ? QByteArray("HTTP/1.0") : QByteArray("HTTP/1.1");
}

} // namespace

RequestHead ReadRequestHead(QByteArrayView in, const RequestLimits &limits)
{
    RequestHead head;
    qsizetype pos = 0;
    // A few empty lines before the request line are skipped.
    while (pos < in.size() && (in[pos] == '\r' || in[pos] == '\n')) {
        ++pos;
        if (pos > MaxLeadingEmptyBytes)
            return Refused(head, 400, QStringLiteral("The request holds only empty lines."));
    }

    qsizetype next = 0;
    const qsizetype lineEnd = LineEnd(in, pos, &next);
    // A line without its LF is measured by what has arrived, so a client that never ends it is
    // refused once more than maxRequestLine bytes are there instead of being waited for.
    if (lineEnd < 0 ? in.size() - pos > limits.maxRequestLine : lineEnd - pos > limits.maxRequestLine) {
        return Refused(head, 414,
                       QStringLiteral("The request line is longer than %1 bytes.").arg(limits.maxRequestLine));
    }
    if (lineEnd < 0)
        return head;
    // Zero stands for an accepted line; ReadRequestLine touches it only to refuse.
    int status = 0;
    QString problem;
    ReadRequestLine(in.sliced(pos, lineEnd - pos), &head, &status, &problem);
    if (status != 0)
        return Refused(head, status, problem);
    pos = next;

    const qsizetype fieldsStart = pos;
    int fieldLines = 0;
    bool haveHost = false;
    for (;;) {
        const qsizetype end = LineEnd(in, pos, &next);
        // Tested before the return for an unfinished line, so an endless field is refused too. A
        // finished line counts up to next only, which leaves bytes after the head out of the sum;
        // the closing empty line is in it.
        if ((end < 0 ? in.size() : next) - fieldsStart > limits.maxHeaderBytes) {
            return Refused(head, 431,
                           QStringLiteral("The header fields are longer than %1 bytes.").arg(limits.maxHeaderBytes));
        }
        if (end < 0)
            return head;
        // The empty line ends the head. headSize counts from the start of the input, skipped empty
        // lines included: "GET / HTTP/1.0" with two CR LF gives 14 + 2 + 2 = 18.
        if (end == pos) {
            head.headSize = next;
            break;
        }
        // With the default limit the hundredth field is still read and the next one refused.
        // Fields the service does not use count as well.
        if (++fieldLines > limits.maxHeaderLines) {
            return Refused(head, 431,
                           QStringLiteral("The request has more than %1 header fields.").arg(limits.maxHeaderLines));
        }
        const QByteArrayView line = in.sliced(pos, end - pos);
        pos = next;
        const qsizetype colon = line.indexOf(':');
        // No blank before the colon, no folded line, no CR or NUL inside.
        if (colon <= 0 || !IsToken(line.first(colon)) || line.contains('\r') || line.contains('\0'))
            return Refused(head, 400, QStringLiteral("A header field is not of the form \"Name: value\"."));
        // Names are compared without regard to case. A second Host is refused even when it repeats
        // the first, so there is never a choice between two.
        if (EqualsIgnoringCase(line.first(colon), "host")) {
            if (haveHost)
                return Refused(head, 400, QStringLiteral("The request names its host twice."));
            haveHost = true;
            head.host = TrimmedView(line.sliced(colon + 1)).toByteArray();
        } else if (EqualsIgnoringCase(line.first(colon), "x-forwarded-for")) {
            // Every X-Forwarded-For field, joined in order; believed only from trusted proxies.
            if (!head.forwardedFor.isEmpty())
                head.forwardedFor += ',';
            head.forwardedFor += TrimmedView(line.sliced(colon + 1)).toByteArray();
        }
    }

    // An empty Host field satisfies this, since its presence is tested and not its value. Later
    // 1.x versions were stored as HTTP/1.1 and so fall under the same rule.
    if (head.version == "HTTP/1.1" && !haveHost)
        return Refused(head, 400, QStringLiteral("An HTTP/1.1 request must name its host."));

    QByteArrayView target = head.target;
    if (!target.startsWith('/')) {
        const qsizetype schemeEnd = target.indexOf("://");
        const QByteArrayView scheme = schemeEnd > 0 ? target.first(schemeEnd) : QByteArrayView();
        // When "://" is missing the scheme is empty and refused here, so schemeEnd + 3 below is
        // reached only with a real position.
        if (!EqualsIgnoringCase(scheme, "http") && !EqualsIgnoringCase(scheme, "https"))
            return Refused(head, 400, QStringLiteral("The request target must be a path such as /cgi-bin/."));
        const QByteArrayView rest = target.sliced(schemeEnd + 3);
        qsizetype authorityEnd = 0;
        while (authorityEnd < rest.size() && rest[authorityEnd] != '/' && rest[authorityEnd] != '?')
            ++authorityEnd;
        // The authority is compared as a whole, a port included, with the Host value.
        if (!haveHost || !EqualsIgnoringCase(rest.first(authorityEnd), head.host)) {
            return Refused(head, 400,
                           QStringLiteral("The service answers for its own address only; it forwards nothing."));
        }
        target = rest.sliced(authorityEnd);
    }
    // Cut before the query is looked for, so a "?" in the fragment starts no query: "/a#b?c" gives
    // the path "/a" and an empty query.
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target = target.first(fragment);
    const qsizetype question = target.indexOf('?');
    head.path = (question < 0 ? target : target.first(question)).toByteArray();
    head.query = question < 0 ? QByteArray() : target.sliced(question + 1).toByteArray();
    if (head.path.isEmpty())
        head.path = "/";
    head.state = RequestHead::State::Complete;
    return head;
}

// A status without a case here goes out as "Unknown", so a newly used one needs its line.
QByteArray StatusReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}
