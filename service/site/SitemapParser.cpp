#include "SitemapParser.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char GzipMagic[2] = {0x1f, 0x8b};
// Inflated bytes are handed on in steps of this size: what one step of a
// compressed bomb can make before the bound is checked.
constexpr qsizetype InflateStep = 64 * 1024;
// Layers of gzip taken (a .gz file sent with Content-Encoding: gzip has two).
constexpr int MaxGzipLayers = 2;

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads `count` digits at text[at]; -1 when they are not all digits.
template <typename Text>
int Digits(Text text, qsizetype at, int count)
{
    if (at + count > text.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = text.at(at + i);
        if (!IsDigit(c))
            return -1;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

} // namespace

QStringList ReadRobotsSitemaps(const QByteArray &robots, int maxEntries)
{
    QStringList found;
    qsizetype start = 0;
    const qsizetype n = robots.size();
    while (start < n && found.size() < maxEntries) {
        qsizetype end = robots.indexOf('\n', start);
        if (end < 0)
            end = n;
        QByteArray line = robots.mid(start, end - start);
        start = end + 1;
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        if (line.left(colon).trimmed().toLower() != "sitemap")
            continue;
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        // An address holds no blank or control character of any kind (NEL,
        // a no-break space, a line separator...): a value with one is no
        // address and is left out, not kept with it.
        const bool address = std::none_of(value.cbegin(), value.cend(),
                                          [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
        if (!value.isEmpty() && address && !found.contains(value))
            found.append(value);
    }
    return found;
}

namespace {

template <typename Text>
QDateTime ParseW3c(Text text)
{
    text = text.trimmed();
    const int year = Digits(text, 0, 4);
    if (year < 0)
        return {};
    int month = 1;
    int day = 1;
    if (text.size() == 4)
        return QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
    if (text.at(4) != QLatin1Char('-') || (month = Digits(text, 5, 2)) < 0)
        return {};
    if (text.size() == 7) {
        const QDate date(year, month, 1);
        return date.isValid() ? QDateTime(date, QTime(0, 0), Qt::UTC) : QDateTime();
    }
    if (text.size() < 10 || text.at(7) != QLatin1Char('-') || (day = Digits(text, 8, 2)) < 0)
        return {};
    const QDate date(year, month, day);
    if (!date.isValid())
        return {};
    if (text.size() == 10)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    // Date and time: the zone is required.
    if (text.at(10) != QLatin1Char('T') && text.at(10) != QLatin1Char('t'))
        return {};
    const int hour = Digits(text, 11, 2);
    if (hour < 0 || text.size() < 16 || text.at(13) != QLatin1Char(':'))
        return {};
    const int minute = Digits(text, 14, 2);
    if (minute < 0)
        return {};
    qsizetype at = 16;
    int second = 0;
    int millisecond = 0;
    if (at < text.size() && text.at(at) == QLatin1Char(':')) {
        second = Digits(text, at + 1, 2);
        if (second < 0)
            return {};
        at += 3;
        if (at < text.size() && text.at(at) == QLatin1Char('.')) {
            ++at;
            const qsizetype first = at;
            int scale = 100;
            while (at < text.size() && IsDigit(text.at(at))) {
                millisecond += scale * (text.at(at).unicode() - '0');
                scale /= 10;
                ++at;
            }
            if (at == first)
                return {};
        }
    }
    const QTime time(hour, minute, second, millisecond);
    if (!time.isValid() || at >= text.size())
        return {};
    int offsetSeconds = 0;
    const QChar zone = text.at(at);
    if (zone == QLatin1Char('Z') || zone == QLatin1Char('z')) {
        if (at + 1 != text.size())
            return {};
    } else if (zone == QLatin1Char('+') || zone == QLatin1Char('-')) {
        const int zoneHours = Digits(text, at + 1, 2);
        if (zoneHours < 0 || zoneHours > 23 || at + 6 != text.size() || text.at(at + 3) != QLatin1Char(':'))
            return {};
        const int zoneMinutes = Digits(text, at + 4, 2);
        if (zoneMinutes < 0 || zoneMinutes > 59)
            return {};
        offsetSeconds = (zoneHours * 60 + zoneMinutes) * 60 * (zone == QLatin1Char('-') ? -1 : 1);
    } else {
        return {};
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace

QDateTime ParseW3cDate(QStringView text) { return ParseW3c(text); }

QDateTime ParseW3cDate(QUtf8StringView text)
{
    // Any byte past ASCII makes the date unreadable, as any such character does.
    return ParseW3c(QLatin1StringView(text.data(), text.size()));
}

struct SitemapParser::Inflater
{
    z_stream stream {};
    bool ready = false;
    bool ended = false; // a whole gzip member came, and no more after it yet
    Inflater() { ready = inflateInit2(&stream, 16 + MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

SitemapParser::SitemapParser(qint64 maxBytes, EntryFound found)
    : m_maxBytes(maxBytes)
    , m_found(std::move(found))
{
    // Elements are known by their local names, whatever their namespace
    // prefix; a news entry's by its namespace as well.
    m_loc.reserve(256);
    m_lastmod.reserve(64);
}

SitemapParser::~SitemapParser() = default;

void SitemapParser::fail(Stop stop, const QString &detail)
{
    if (m_stop != Stop::None)
        return;
    m_stop = stop;
    m_detail = detail;
}

QString SitemapParser::problem() const
{
    switch (m_stop) {
    case Stop::None: return {};
    case Stop::NotSitemap: return QStringLiteral("not a sitemap (neither urlset nor sitemapindex)");
    case Stop::BadXml: return QStringLiteral("not well-formed XML: ") + m_detail;
    case Stop::Dtd: return QStringLiteral("a document type declaration (not read)");
    case Stop::BadGzip: return QStringLiteral("gzip data that does not inflate: ") + m_detail;
    case Stop::TooLarge: return QStringLiteral("over %1 bytes: the rest not read").arg(m_maxBytes);
    case Stop::Stopped: return QStringLiteral("reading stopped");
    case Stop::TooLong:
        return QStringLiteral("%1 longer than %2 bytes: the rest not read").arg(m_detail).arg(MaxTokenBytes);
    case Stop::TooDeep: return QStringLiteral("elements nested more than %1 deep: the rest not read").arg(MaxDepth);
    }
    return {};
}

bool SitemapParser::feed(const char *data, qsizetype size)
{
    if (m_stop != Stop::None)
        return false;
    return push(0, data, size);
}

bool SitemapParser::push(int layer, const char *data, qsizetype size)
{
    if (size <= 0)
        return m_stop == Stop::None;
    if (!m_decided[layer]) {
        // Whether this layer is gzip shows in its first two bytes.
        QByteArray &head = m_head[layer];
        const qsizetype take = qMin<qsizetype>(2 - head.size(), size);
        head.append(data, take);
        data += take;
        size -= take;
        if (head.size() < 2)
            return true;
        m_decided[layer] = true;
        const bool gzip = layer < MaxGzipLayers && std::memcmp(head.constData(), GzipMagic, 2) == 0;
        if (gzip) {
            m_inflaters[layer] = std::make_unique<Inflater>();
            ++m_layers;
        }
        const QByteArray first = head;
        head.clear();
        if (!push(layer, first.constData(), first.size()))
            return false;
        return push(layer, data, size);
    }
    Inflater *inflater = layer < MaxGzipLayers ? m_inflaters[layer].get() : nullptr;
    if (!inflater)
        return readXml(data, size);
    if (!inflater->ready) {
        fail(Stop::BadGzip, QStringLiteral("zlib could not start"));
        return false;
    }
    z_stream &z = inflater->stream;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = uInt(size);
    char out[InflateStep];
    for (;;) {
        if (inflater->ended) {
            if (z.avail_in == 0)
                break;
            // Another member follows (gzip files may be concatenated).
            inflateReset(&z);
            inflater->ended = false;
        }
        z.next_out = reinterpret_cast<Bytef *>(out);
        z.avail_out = uInt(sizeof out);
        const int status = inflate(&z, Z_NO_FLUSH);
        const qsizetype made = qsizetype(sizeof out) - qsizetype(z.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            fail(Stop::BadGzip, QString::fromLatin1(z.msg ? z.msg : "inflate failed"));
            return false;
        }
        if (made > 0 && !push(layer + 1, out, made))
            return false;
        if (status == Z_STREAM_END) {
            inflater->ended = true;
            continue;
        }
        // All input taken and the output not full: nothing more to make now.
        if ((z.avail_in == 0 && z.avail_out > 0) || (status == Z_BUF_ERROR && made == 0))
            break;
    }
    return m_stop == Stop::None;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Where `what` (of n bytes) first ends at or after p, or nullptr.
const char *Find(const char *p, const char *end, const char *what, qsizetype n)
{
    while (end - p >= n) {
        const char *at = static_cast<const char *>(std::memchr(p, what[0], size_t(end - p - n + 1)));
        if (!at)
            return nullptr;
        if (std::memcmp(at, what, size_t(n)) == 0)
            return at + n;
        p = at + 1;
    }
    return nullptr;
}

bool StartsWith(const char *p, const char *end, const char *what, qsizetype n)
{
    return end - p >= n && std::memcmp(p, what, size_t(n)) == 0;
}

// Whether the bytes so far could still begin `what`.
bool Begins(const char *p, const char *end, const char *what, qsizetype n)
{
    const qsizetype have = qMin<qsizetype>(end - p, n);
    return std::memcmp(p, what, size_t(have)) == 0;
}

void AppendUtf8(QByteArray &into, uint code)
{
    if (code < 0x80) {
        into.append(char(code));
    } else if (code < 0x800) {
        into.append(char(0xc0 | (code >> 6)));
        into.append(char(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        into.append(char(0xe0 | (code >> 12)));
        into.append(char(0x80 | ((code >> 6) & 0x3f)));
        into.append(char(0x80 | (code & 0x3f)));
    } else {
        into.append(char(0xf0 | (code >> 18)));
        into.append(char(0x80 | ((code >> 12) & 0x3f)));
        into.append(char(0x80 | ((code >> 6) & 0x3f)));
        into.append(char(0x80 | (code & 0x3f)));
    }
}

QUtf8StringView Trimmed(const QByteArray &text)
{
    const char *p = text.constData();
    const char *end = p + text.size();
    while (p < end && IsBlank(*p))
        ++p;
    while (end > p && IsBlank(end[-1]))
        --end;
    return QUtf8StringView(p, end - p);
}

// What the token at p is, in a few words.
QString TokenKind(const char *p, const char *end)
{
    if (end - p < 2 || p[0] != '<')
        return QStringLiteral("a reference");
    if (p[1] == '?')
        return QStringLiteral("a processing instruction");
    if (p[1] == '!')
        return StartsWith(p, end, "<![", 3) ? QStringLiteral("a CDATA section") : QStringLiteral("a comment");
    return QStringLiteral("a tag");
}

// The longest reference taken ("&#x10FFFF;", "&quot;" and the like).
constexpr qsizetype MaxReference = 12;

} // namespace

bool SitemapParser::readXml(const char *data, qsizetype size)
{
    bool over = false;
    if (m_bytes + size > m_maxBytes) {
        size = qsizetype(m_maxBytes - m_bytes);
        over = true;
    }
    while (size > 0 && m_stop == Stop::None) {
        // In steps: the go-on check comes between them, and a step's bytes
        // are checked as UTF-8 before they are scanned.
        const qsizetype take = qMin<qsizetype>(size, qMax<qint64>(1, m_nextCheck - m_bytes));
        const qsizetype valid = validUtf8(data, take);
        m_bytes += valid;
        if (!m_carry.isEmpty()) {
            // An unfinished token: the new bytes go after it; once its end
            // has come (looked for in the new bytes only), it is scanned
            // from its first byte, once.
            const qsizetype old = m_carry.size();
            m_carry.append(data, valid);
            if (carryEnds(old)) {
                const qsizetype used = scan(m_carry.constData(), m_carry.constData() + m_carry.size());
                m_carry.remove(0, used);
                m_carryScanned = 1;
                m_carryQuote = 0;
            }
        } else {
            const qsizetype used = scan(data, data + valid);
            if (used < valid && m_stop == Stop::None)
                m_carry.append(data + used, valid - used);
        }
        if (m_stop == Stop::None && m_carry.size() > MaxTokenBytes)
            fail(Stop::TooLong, TokenKind(m_carry.constData(), m_carry.constData() + m_carry.size()));
        if (valid < take && m_stop == Stop::None)
            fail(Stop::BadXml, QStringLiteral("bytes that are not UTF-8"));
        data += take;
        size -= take;
        if (m_bytes >= m_nextCheck) {
            m_nextCheck = m_bytes + StepBytes;
            if (m_stop == Stop::None && m_goOn && !m_goOn())
                fail(Stop::Stopped);
        }
    }
    if (over)
        fail(Stop::TooLarge);
    return m_stop == Stop::None;
}

bool SitemapParser::carryEnds(qsizetype old)
{
    const char *begin = m_carry.constData();
    const char *end = begin + m_carry.size();
    if (m_carry.size() < 9 || m_carry.at(0) == '&')
        return true; // too short to know, or a reference (a few bytes): scanned again
    auto from = [&](qsizetype least, qsizetype back) { return begin + qMax<qsizetype>(least, old - back); };
    if (m_carry.startsWith("<!--"))
        return Find(from(4, 2), end, "-->", 3) != nullptr;
    if (m_carry.startsWith("<![CDATA["))
        return Find(from(9, 2), end, "]]>", 3) != nullptr;
    if (m_carry.at(1) == '?')
        return Find(from(2, 1), end, "?>", 2) != nullptr;
    if (m_carry.at(1) == '!')
        return true;
    // A tag: '>' outside a quoted value, or a '<' that makes it wrong.
    for (const char *q = begin + m_carryScanned; q < end; ++q) {
        const char c = *q;
        if (m_carryQuote) {
            if (c == m_carryQuote)
                m_carryQuote = 0;
            else if (c == '<')
                return true;
        } else if (c == '"' || c == '\'') {
            m_carryQuote = c;
        } else if (c == '>' || c == '<') {
            return true;
        }
    }
    m_carryScanned = m_carry.size();
    return false;
}

qsizetype SitemapParser::validUtf8(const char *data, qsizetype size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    const auto *end = p + size;
    while (p < end) {
        if (m_utf8Due > 0) {
            if (*p < m_utf8Low || *p > m_utf8High)
                return qsizetype(reinterpret_cast<const char *>(p) - data);
            m_utf8Low = 0x80;
            m_utf8High = 0xbf;
            --m_utf8Due;
            ++p;
            continue;
        }
        // ASCII eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        // The lead byte and the range of the byte after it (no overlong
        // forms, no surrogates, nothing past U+10FFFF).
        if (c >= 0xc2 && c <= 0xdf) {
            m_utf8Due = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            m_utf8Due = 2;
            m_utf8Low = c == 0xe0 ? 0xa0 : 0x80;
            m_utf8High = c == 0xed ? 0x9f : 0xbf;
        } else if (c >= 0xf0 && c <= 0xf4) {
            m_utf8Due = 3;
            m_utf8Low = c == 0xf0 ? 0x90 : 0x80;
            m_utf8High = c == 0xf4 ? 0x8f : 0xbf;
        } else {
            return qsizetype(reinterpret_cast<const char *>(p) - data);
        }
        ++p;
    }
    return size;
}

qsizetype SitemapParser::scan(const char *begin, const char *end)
{
    const char *p = begin;
    while (p < end && m_stop == Stop::None) {
        if (*p != '<') {
            const char *lt = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
            const char *stop = lt ? lt : end;
            // A reference cut at the end waits for its ';'.
            const char *amp = static_cast<const char *>(std::memchr(p, '&', size_t(stop - p)));
            while (amp) {
                const char *semi = static_cast<const char *>(std::memchr(amp, ';', size_t(stop - amp)));
                if (!semi) {
                    if (lt || stop - amp > MaxReference) {
                        fail(Stop::BadXml, QStringLiteral("a reference without its ';'"));
                        return p - begin;
                    }
                    text(p, amp);
                    return amp - begin;
                }
                amp = static_cast<const char *>(std::memchr(semi, '&', size_t(stop - semi)));
            }
            text(p, stop);
            p = stop;
            continue;
        }
        // Markup: found whole, or kept until it is.
        const char *close = nullptr;
        if (end - p < 2)
            return p - begin;
        if (p[1] == '!') {
            if (Begins(p, end, "<!--", 4) && end - p < 4)
                return p - begin;
            if (StartsWith(p, end, "<!--", 4)) {
                close = Find(p + 4, end, "-->", 3);
            } else if (Begins(p, end, "<![CDATA[", 9)) {
                if (end - p < 9)
                    return p - begin;
                close = Find(p + 9, end, "]]>", 3);
            } else if (Begins(p, end, "<!DOCTYPE", 9)) {
                if (end - p < 9)
                    return p - begin;
                fail(Stop::Dtd);
                return p - begin;
            } else {
                fail(Stop::BadXml, QStringLiteral("markup that is not XML"));
                return p - begin;
            }
        } else if (p[1] == '?') {
            close = Find(p + 2, end, "?>", 2);
        } else {
            // A tag ends at the first '>' outside a quoted value.
            char quote = 0;
            for (const char *q = p + 1; q < end; ++q) {
                const char c = *q;
                if (quote) {
                    if (c == quote)
                        quote = 0;
                    else if (c == '<') {
                        fail(Stop::BadXml, QStringLiteral("'<' in a value"));
                        return p - begin;
                    }
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    close = q + 1;
                    break;
                } else if (c == '<') {
                    fail(Stop::BadXml, QStringLiteral("'<' in a tag"));
                    return p - begin;
                }
            }
        }
        if (!close)
            return p - begin;
        // However the bytes came: a token is judged by its whole length.
        if (close - p > MaxTokenBytes) {
            fail(Stop::TooLong, TokenKind(p, close));
            return p - begin;
        }
        if (!markup(p, close))
            return close - begin;
        p = close;
    }
    return p - begin;
}

bool SitemapParser::markup(const char *p, const char *end)
{
    m_textRun = 0;
    m_textSeen = false;
    if (p[1] == '!') {
        if (p[2] == '-') {
            // A comment: "--" may not come inside it.
            const char *body = p + 4;
            const char *bodyEnd = end - 3;
            if (bodyEnd > body && (Find(body, bodyEnd, "--", 2) || bodyEnd[-1] == '-')) {
                fail(Stop::BadXml, QStringLiteral("\"--\" in a comment"));
                return false;
            }
            return true;
        }
        // CDATA: text as it is.
        if (m_depth == 0) {
            fail(Stop::BadXml, QStringLiteral("CDATA outside the document's element"));
            return false;
        }
        const char *body = p + 9;
        const qsizetype size = (end - 3) - body;
        if (fieldHere())
            appendField(body, size);
        return true;
    }
    if (p[1] == '?') {
        // The XML declaration: only UTF-8 is read (as sitemaps are written).
        if (StartsWith(p, end, "<?xml", 5) && end - p > 5 && IsBlank(p[5])) {
            const char *enc = Find(p, end, "encoding", 8);
            if (enc) {
                while (enc < end && (IsBlank(*enc) || *enc == '='))
                    ++enc;
                if (enc < end && (*enc == '"' || *enc == '\'')) {
                    const char quote = *enc++;
                    const char *stop = static_cast<const char *>(std::memchr(enc, quote, size_t(end - enc)));
                    const QByteArray name = QByteArray(enc, stop ? stop - enc : 0).toLower();
                    if (name != "utf-8" && name != "utf8" && name != "us-ascii" && name != "ascii") {
                        fail(Stop::BadXml,
                             QStringLiteral("the encoding %1 (sitemaps are UTF-8)")
                                 .arg(QString::fromLatin1(name.left(40))));
                        return false;
                    }
                }
            }
        }
        return true;
    }
    if (p[1] == '/')
        return endTag(p + 2, end - 1);
    bool empty = false;
    if (!startTag(p + 1, end - 1, empty))
        return false;
    if (empty) {
        endElement();
        m_open.truncate(m_openStarts[m_depth]);
        dropDeclarations();
    }
    return m_stop == Stop::None;
}

namespace {

// The end of the name at p (a tag's first word).
const char *NameEnd(const char *p, const char *end)
{
    while (p < end && !IsBlank(*p) && *p != '/' && *p != '>' && *p != '=' && *p != '"' && *p != '\'')
        ++p;
    return p;
}

QByteArrayView LocalName(QByteArrayView name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? name : name.sliced(colon + 1);
}

// The prefix of a name (empty when it has none).
QByteArrayView Prefix(QByteArrayView name)
{
    const qsizetype colon = name.lastIndexOf(':');
    return colon < 0 ? QByteArrayView() : name.first(colon);
}

} // namespace

bool SitemapParser::startTag(const char *p, const char *end, bool &empty)
{
    const char *nameEnd = NameEnd(p, end);
    if (nameEnd == p) {
        fail(Stop::BadXml, QStringLiteral("a tag without a name"));
        return false;
    }
    if (m_ended || (m_depth == 0 && m_rootSeen)) {
        fail(Stop::BadXml, QStringLiteral("a second document element"));
        return false;
    }
    // The attributes: name = "value" or 'value', apart by blanks. The
    // namespace declarations among them are kept while the element is open.
    m_declStarts[m_depth] = m_declCount;
    const char *q = nameEnd;
    for (;;) {
        const char *start = q;
        while (q < end && IsBlank(*q))
            ++q;
        if (q == end)
            break;
        if (*q == '/' && q + 1 == end) {
            empty = true;
            break;
        }
        const char *attr = q;
        q = NameEnd(q, end);
        const qsizetype attrSize = q - attr;
        if (q == attr || start == attr) {
            fail(Stop::BadXml, QStringLiteral("a tag that is not well-formed"));
            return false;
        }
        while (q < end && IsBlank(*q))
            ++q;
        if (q == end || *q != '=') {
            fail(Stop::BadXml, QStringLiteral("an attribute without a value"));
            return false;
        }
        ++q;
        while (q < end && IsBlank(*q))
            ++q;
        if (q == end || (*q != '"' && *q != '\'')) {
            fail(Stop::BadXml, QStringLiteral("an attribute value without quotes"));
            return false;
        }
        const char quote = *q++;
        const char *close = static_cast<const char *>(std::memchr(q, quote, size_t(end - q)));
        if (!close) {
            fail(Stop::BadXml, QStringLiteral("a tag that is not well-formed"));
            return false;
        }
        // "xmlns" or "xmlns:prefix".
        if (attrSize >= 5 && std::memcmp(attr, "xmlns", 5) == 0
            && (attrSize == 5 || (attrSize > 6 && attr[5] == ':'))) {
            const qsizetype prefixSize = attrSize == 5 ? 0 : attrSize - 6;
            if (m_declCount == MaxDeclarations) {
                if (m_declsLostAt == 0)
                    m_declsLostAt = m_depth + 1;
            } else if (prefixSize <= MaxPrefixBytes) {
                Declaration &declaration = m_decls[m_declCount];
                declaration.size = quint8(prefixSize);
                declaration.news = QByteArrayView(q, close - q) == NewsNamespace;
                std::memcpy(m_prefixes + m_declCount * MaxPrefixBytes, attr + attrSize - prefixSize,
                            size_t(prefixSize));
                ++m_declCount;
            }
        }
        q = close + 1;
    }
    if (m_depth >= MaxDepth) {
        fail(Stop::TooDeep);
        return false;
    }
    const QByteArrayView qname(p, nameEnd - p);
    m_openStarts[m_depth] = m_open.size();
    m_open.append(qname.data(), qname.size());
    m_open.append('\0');
    ++m_depth;
    m_rootSeen = true;
    const QByteArrayView name = LocalName(qname);
    if (m_depth == 1) {
        if (name == "urlset")
            m_kind = Kind::UrlSet;
        else if (name == "sitemapindex")
            m_kind = Kind::Index;
        else
            fail(Stop::NotSitemap);
    } else if (m_depth == 2) {
        m_inEntry = (m_kind == Kind::UrlSet && name == "url") || (m_kind == Kind::Index && name == "sitemap");
        // Emptied, their room kept for the next entry.
        m_loc.truncate(0);
        m_lastmod.truncate(0);
        if (!m_published.isEmpty())
            m_published.truncate(0);
        m_locOverlong = false;
        m_inNews = false;
    } else if (m_depth == 3 && m_inEntry) {
        m_field = name == "loc" ? Field::Loc : name == "lastmod" ? Field::Lastmod : Field::None;
        m_fieldDepth = m_field == Field::None ? -1 : 3;
        m_inNews = m_kind == Kind::UrlSet && name == "news" && inNewsNamespace(qname);
    } else if (m_depth == 4 && m_inNews && name == "publication_date" && inNewsNamespace(qname)) {
        m_field = Field::Published;
        m_fieldDepth = 4;
    }
    return m_stop == Stop::None;
}

bool SitemapParser::endTag(const char *p, const char *end)
{
    const char *nameEnd = NameEnd(p, end);
    const char *q = nameEnd;
    while (q < end && IsBlank(*q))
        ++q;
    if (m_depth == 0 || q != end) {
        fail(Stop::BadXml, QStringLiteral("an end tag that is not well-formed"));
        return false;
    }
    // The last open name: after the zero byte before it.
    const qsizetype last = m_openStarts[m_depth - 1];
    const QByteArrayView open(m_open.constData() + last, m_open.size() - 1 - last);
    if (open != QByteArrayView(p, nameEnd - p)) {
        fail(Stop::BadXml, QStringLiteral("an end tag that does not match"));
        return false;
    }
    endElement();
    m_open.truncate(last);
    dropDeclarations();
    return m_stop == Stop::None;
}

bool SitemapParser::inNewsNamespace(QByteArrayView qname) const
{
    // The innermost declaration of the prefix holds; an undeclared prefix
    // is no namespace.
    const QByteArrayView prefix = Prefix(qname);
    if (m_declsLostAt > 0 || prefix.size() > MaxPrefixBytes)
        return false;
    for (int i = m_declCount - 1; i >= 0; --i) {
        if (m_decls[i].size == prefix.size()
            && (prefix.isEmpty()
                || std::memcmp(m_prefixes + i * MaxPrefixBytes, prefix.data(), size_t(prefix.size())) == 0))
            return m_decls[i].news;
    }
    return false;
}

void SitemapParser::endElement()
{
    if (m_depth == m_fieldDepth) {
        m_field = Field::None;
        m_fieldDepth = -1;
    }
    if (m_depth == 3) {
        m_inNews = false;
    } else if (m_depth == 2 && m_inEntry) {
        m_inEntry = false;
        const Entry entry {Trimmed(m_loc), Trimmed(m_lastmod), m_locOverlong, Trimmed(m_published)};
        if (!m_found(m_kind, entry))
            fail(Stop::Stopped);
    } else if (m_depth == 1) {
        m_ended = true;
    }
    --m_depth;
}

void SitemapParser::appendField(const char *p, qsizetype size)
{
    QByteArray &field = m_field == Field::Loc ? m_loc : m_field == Field::Lastmod ? m_lastmod : m_published;
    const qsizetype room = MaxTextLength - field.size();
    if (size > room) {
        // Cut at a character's start.
        qsizetype take = qMax<qsizetype>(0, room);
        while (take > 0 && (static_cast<unsigned char>(p[take]) & 0xc0) == 0x80)
            --take;
        field.append(p, take);
        if (m_field == Field::Loc)
            m_locOverlong = true;
    } else {
        field.append(p, size);
    }
}

bool SitemapParser::reference(const char *p, const char *end, QByteArray *into)
{
    const QByteArrayView name(p + 1, end - p - 2);
    char one = 0;
    if (name == "amp")
        one = '&';
    else if (name == "lt")
        one = '<';
    else if (name == "gt")
        one = '>';
    else if (name == "quot")
        one = '"';
    else if (name == "apos")
        one = '\'';
    if (one) {
        if (into)
            into->append(one);
        return true;
    }
    if (name.size() < 2 || name.at(0) != '#')
        return false;
    bool ok = false;
    const uint code = name.at(1) == 'x' ? name.sliced(2).toByteArray().toUInt(&ok, 16)
                                        : name.sliced(1).toByteArray().toUInt(&ok, 10);
    if (!ok || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || name.contains('+')
        || name.contains('-') || (code < 0x20 && code != 0x9 && code != 0xa && code != 0xd))
        return false;
    if (into)
        AppendUtf8(*into, code);
    return true;
}

void SitemapParser::text(const char *p, const char *end)
{
    if (p == end)
        return;
    const bool kept = fieldHere();
    const char *q = p;
    if (!m_textSeen) {
        while (q < end && IsBlank(*q))
            ++q;
        if (q == end && !kept)
            return; // blanks between elements: nothing held, nothing bounded but the file
        m_textSeen = q < end;
    }
    if (m_depth == 0 && m_textSeen) {
        fail(Stop::BadXml, QStringLiteral("text outside the document's element"));
        return;
    }
    // A run of text is counted from its first byte other than a blank.
    m_textRun += end - q;
    if (m_textRun > MaxTokenBytes) {
        fail(Stop::TooLong, QStringLiteral("a run of text"));
        return;
    }
    // The references are replaced; a cut one is not given here.
    const char *amp = static_cast<const char *>(std::memchr(p, '&', size_t(end - p)));
    if (!amp) {
        if (kept)
            appendField(p, end - p);
        return;
    }
    QByteArray decoded;
    const char *from = p;
    while (amp) {
        const char *semi = static_cast<const char *>(std::memchr(amp, ';', size_t(end - amp)));
        if (!semi || semi - amp > MaxReference) {
            fail(Stop::BadXml, QStringLiteral("a reference without its ';'"));
            return;
        }
        if (kept)
            decoded.append(from, amp - from);
        if (!reference(amp, semi + 1, kept ? &decoded : nullptr)) {
            fail(Stop::BadXml, QStringLiteral("an entity that is not declared (none is read)"));
            return;
        }
        from = semi + 1;
        amp = static_cast<const char *>(std::memchr(from, '&', size_t(end - from)));
    }
    if (kept) {
        decoded.append(from, end - from);
        appendField(decoded.constData(), decoded.size());
    }
}

void SitemapParser::finish()
{
    if (m_stop != Stop::None)
        return;
    for (int layer = 0; layer < 3; ++layer) {
        if (!m_decided[layer] && !m_head[layer].isEmpty()) {
            // Fewer than two bytes in all: not gzip.
            m_decided[layer] = true;
            const QByteArray rest = m_head[layer];
            m_head[layer].clear();
            if (!push(layer, rest.constData(), rest.size()))
                return;
        }
    }
    for (int layer = 0; layer < MaxGzipLayers; ++layer) {
        if (m_inflaters[layer] && !m_inflaters[layer]->ended) {
            fail(Stop::BadGzip, QStringLiteral("the compressed data is cut short"));
            return;
        }
    }
    if (m_utf8Due > 0) {
        fail(Stop::BadXml, QStringLiteral("bytes that are not UTF-8"));
        return;
    }
    if (!m_ended || !m_carry.isEmpty())
        fail(Stop::BadXml,
             m_kind == Kind::Unknown && m_bytes == 0 ? QStringLiteral("empty")
                                                     : QStringLiteral("the document is cut short"));
}
