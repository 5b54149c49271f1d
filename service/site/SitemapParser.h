#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QXmlStreamReader>

#include <functional>
#include <memory>

// The sitemap addresses a robots.txt names: the value of each "Sitemap:"
// line (the field name in any case, comments after "#" dropped), in order,
// without repeats, at most maxEntries. A value holding a blank or a control
// character (NEL and the other Unicode ones included) is no address: left out.
QStringList ReadRobotsSitemaps(const QByteArray &robots, int maxEntries = 1000);

// A lastmod in one of the W3C date forms: YYYY, YYYY-MM, YYYY-MM-DD (as
// midnight UTC), or YYYY-MM-DDThh:mm[:ss[.s...]] followed by "Z" or
// "+hh:mm" / "-hh:mm". Returns the instant in UTC; invalid when the text is
// none of these (a date-time without its zone included).
QDateTime ParseW3cDate(QStringView text);

// Reads one sitemap file (a <urlset> or a <sitemapindex>) from its bytes as
// they arrive, without ever holding the document: gzip-compressed bytes
// (recognised by their first bytes, whatever the file's name or the
// answer's Content-Encoding say; two layers at most) are inflated in
// bounded steps, and the XML is read with QXmlStreamReader. A document type
// declaration stops the reading (no DTD is processed, no entity of one
// expanded); so does any output past maxBytes (a compressed bomb stops at
// the bound while inflating). Each entry found is handed to the callback as
// it is read; the callback returns false to stop.
class SitemapParser
{
public:
    enum class Kind { Unknown, UrlSet, Index };
    enum class Stop {
        None,       // still reading, or read to its end
        NotSitemap, // the root element is neither urlset nor sitemapindex
        BadXml,     // not well-formed XML, or cut short
        Dtd,        // a document type declaration
        BadGzip,    // gzip data that does not inflate
        TooLarge,   // more than maxBytes once inflated
        Stopped     // the callback asked to stop
    };

    // For a urlset: each <url>'s <loc> and <lastmod> (empty when absent);
    // for an index: each <sitemap>'s. Texts longer than MaxTextLength come
    // as they began, with overlong set.
    struct Entry
    {
        QStringView loc;
        QStringView lastmod;
        bool overlong = false;
    };
    using EntryFound = std::function<bool(Kind kind, const Entry &entry)>;

    static constexpr qsizetype MaxTextLength = 4096;

    SitemapParser(qint64 maxBytes, EntryFound found);
    ~SitemapParser();
    SitemapParser(const SitemapParser &) = delete;
    SitemapParser &operator=(const SitemapParser &) = delete;

    // Takes the next bytes of the file; returns false once the reading has
    // stopped (see stop()), after which nothing more is taken.
    bool feed(const char *data, qsizetype size);
    // The file has ended: a document or a compressed stream not complete by
    // now is cut short (BadXml, BadGzip).
    void finish();

    Kind kind() const { return m_kind; }
    Stop stop() const { return m_stop; }
    bool compressed() const { return m_layers > 0; }
    // Bytes of XML read (after inflating).
    qint64 bytes() const { return m_bytes; }
    // Why the reading stopped, in a few words (empty when it did not).
    QString problem() const;

private:
    struct Inflater;
    // Hands bytes to layer `layer` (0: as they came); the last layer is the XML.
    bool push(int layer, const char *data, qsizetype size);
    bool readXml(const char *data, qsizetype size);
    void flushXml();
    void readTokens();
    void fail(Stop stop, const QString &detail = {});

    qint64 m_maxBytes;
    EntryFound m_found;
    std::unique_ptr<Inflater> m_inflaters[2];
    QByteArray m_head[3]; // the first bytes of each layer, until gzip or not is known
    bool m_decided[3] = {false, false, false};
    int m_layers = 0; // gzip layers found
    QXmlStreamReader m_xml;
    QByteArray m_pending; // XML bytes not yet handed to m_xml (less than a step)
    Kind m_kind = Kind::Unknown;
    Stop m_stop = Stop::None;
    QString m_detail;
    qint64 m_bytes = 0;
    int m_depth = 0;
    enum class Field { None, Loc, Lastmod } m_field = Field::None;
    QString m_loc;
    QString m_lastmod;
    bool m_locOverlong = false;
    bool m_inEntry = false;
    bool m_ended = false;
};
