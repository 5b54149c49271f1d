#include "SitemapParser.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char GzipMagic[2] = {0x1f, 0x8b};
// Inflated bytes are handed on in steps of this size: what one step of a
// compressed bomb can make before the bound is checked.
constexpr qsizetype InflateStep = 64 * 1024;
// The XML reader is given the document in steps of this size.
constexpr qsizetype XmlStep = 64 * 1024;
// Layers of gzip taken (a .gz file sent with Content-Encoding: gzip has two).
constexpr int MaxGzipLayers = 2;

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Reads `count` digits at text[at]; -1 when they are not all digits.
int Digits(QStringView text, qsizetype at, int count)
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

QDateTime ParseW3cDate(QStringView text)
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
    // Nothing of a DTD is used (the reading stops at one); no entity may
    // grow at all. Elements are known by their local names, whatever their
    // namespace prefix.
    m_xml.setEntityExpansionLimit(0);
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

bool SitemapParser::readXml(const char *data, qsizetype size)
{
    bool over = false;
    if (m_bytes + size > m_maxBytes) {
        size = qsizetype(m_maxBytes - m_bytes);
        over = true;
    }
    m_bytes += size;
    // The XML reader takes whole steps, however the bytes came: what it
    // reads (up to a fault) does not depend on how the network cut them.
    while (size > 0 && m_stop == Stop::None) {
        const qsizetype take = qMin(size, XmlStep - m_pending.size());
        m_pending.append(data, take);
        data += take;
        size -= take;
        if (m_pending.size() == XmlStep)
            flushXml();
    }
    if (over) {
        flushXml();
        fail(Stop::TooLarge);
    }
    return m_stop == Stop::None;
}

void SitemapParser::flushXml()
{
    if (m_pending.isEmpty() || m_stop != Stop::None)
        return;
    m_xml.addData(m_pending);
    m_pending.clear();
    readTokens();
}

void SitemapParser::readTokens()
{
    while (m_stop == Stop::None && !m_ended) {
        const QXmlStreamReader::TokenType token = m_xml.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            if (m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                fail(Stop::BadXml, m_xml.errorString());
            return; // else: waits for more
        case QXmlStreamReader::DTD: fail(Stop::Dtd); return;
        case QXmlStreamReader::EndDocument: m_ended = true; return;
        case QXmlStreamReader::StartElement: {
            ++m_depth;
            const QStringView name = m_xml.name();
            if (m_depth == 1) {
                if (name == QLatin1String("urlset"))
                    m_kind = Kind::UrlSet;
                else if (name == QLatin1String("sitemapindex"))
                    m_kind = Kind::Index;
                else
                    fail(Stop::NotSitemap);
            } else if (m_depth == 2) {
                m_inEntry = (m_kind == Kind::UrlSet && name == QLatin1String("url"))
                    || (m_kind == Kind::Index && name == QLatin1String("sitemap"));
                m_loc.clear();
                m_lastmod.clear();
                m_locOverlong = false;
            } else if (m_depth == 3 && m_inEntry) {
                m_field = name == QLatin1String("loc") ? Field::Loc
                    : name == QLatin1String("lastmod") ? Field::Lastmod
                                                       : Field::None;
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (m_depth == 3) {
                m_field = Field::None;
            } else if (m_depth == 2 && m_inEntry) {
                m_inEntry = false;
                const Entry entry {QStringView(m_loc).trimmed(), QStringView(m_lastmod).trimmed(), m_locOverlong};
                if (!m_found(m_kind, entry))
                    fail(Stop::Stopped);
            }
            --m_depth;
            break;
        case QXmlStreamReader::Characters:
            if (m_depth == 3 && m_field != Field::None) {
                QString &text = m_field == Field::Loc ? m_loc : m_lastmod;
                const QStringView more = m_xml.text();
                const qsizetype room = MaxTextLength - text.size();
                if (more.size() > room) {
                    text.append(more.left(qMax<qsizetype>(0, room)));
                    if (m_field == Field::Loc)
                        m_locOverlong = true;
                } else {
                    text.append(more);
                }
            }
            break;
        default: break;
        }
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
    flushXml();
    if (m_stop != Stop::None)
        return;
    for (int layer = 0; layer < MaxGzipLayers; ++layer) {
        if (m_inflaters[layer] && !m_inflaters[layer]->ended) {
            fail(Stop::BadGzip, QStringLiteral("the compressed data is cut short"));
            return;
        }
    }
    if (!m_ended)
        fail(Stop::BadXml,
             m_kind == Kind::Unknown && m_bytes == 0 ? QStringLiteral("empty")
                                                     : QStringLiteral("the document is cut short"));
}
