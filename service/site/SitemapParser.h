#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUtf8StringView>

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
QDateTime ParseW3cDate(QUtf8StringView text);

// Reads one sitemap file (a <urlset> or a <sitemapindex>) from its bytes as
// they arrive, without ever holding the document: gzip-compressed bytes
// (recognised by their first bytes, whatever the file's name or the
// answer's Content-Encoding say; two layers at most) are inflated in
// bounded steps, and the XML is read by a scanner of its own that looks at
// each byte once: the work is linear in the bytes, whatever they are, and
// what it holds is one unfinished token (at most MaxTokenBytes), the open
// elements (at most MaxDepth: their names and namespace declarations, each
// within its tag's bound) and the entry being read. A document type
// declaration stops the reading (no DTD is processed; no entity is expanded
// beyond the five predefined ones and character references); so do a token
// left unfinished past MaxTokenBytes (a comment, a processing instruction,
// a CDATA section, a tag, a run of text other than blanks), elements nested
// deeper than MaxDepth, bytes that are not UTF-8, and any output past
// maxBytes (a compressed bomb stops at the bound while inflating). Each
// entry found is handed to the callback as soon as its element ends, so a
// fault keeps every entry before it; the callback returns false to stop.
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
        Stopped,    // the callback (or the go-on check) asked to stop
        TooLong,    // a token left unfinished past MaxTokenBytes
        TooDeep     // elements nested deeper than MaxDepth
    };

    // For a urlset: each <url>'s <loc> and <lastmod> (empty when absent);
    // for an index: each <sitemap>'s, as UTF-8 with the references
    // replaced and the blanks around trimmed. Texts longer than
    // MaxTextLength bytes come as they began, with overlong set. These
    // are known by their local names, whatever their namespace. A urlset's
    // entry also gives the <publication_date> of its <news> child, both in
    // the news sitemap namespace (NewsNamespace, known by its URI through
    // the xmlns declarations in scope, whatever the prefix): empty when
    // absent, and for a publication_date elsewhere or of another namespace.
    // Of the declarations, at most MaxDeclarations over the open elements
    // are kept, of prefixes of at most MaxPrefixBytes: a name of a longer
    // prefix, or inside an element whose declarations did not fit, is in no
    // namespace known (as sitemaps are written, they declare a few).
    struct Entry
    {
        QUtf8StringView loc;
        QUtf8StringView lastmod;
        bool overlong = false;
        QUtf8StringView published;
    };
    using EntryFound = std::function<bool(Kind kind, const Entry &entry)>;
    // Asked every StepBytes of XML whether to go on (the reading's time).
    using GoOn = std::function<bool()>;

    static constexpr qsizetype MaxTextLength = 4096;
    static constexpr qsizetype MaxTokenBytes = 64 * 1024;
    static constexpr int MaxDepth = 16;
    static constexpr qsizetype StepBytes = 64 * 1024;
    static constexpr QByteArrayView NewsNamespace = "http://www.google.com/schemas/sitemap-news/0.9";
    static constexpr int MaxDeclarations = 32;
    static constexpr qsizetype MaxPrefixBytes = 64;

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
    // Set before the first bytes; see GoOn.
    void setGoOn(GoOn goOn) { m_goOn = std::move(goOn); }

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
    // Checks that the bytes are UTF-8 (carrying a sequence cut between
    // calls); returns how many of them are, up to the first that is not.
    qsizetype validUtf8(const char *data, qsizetype size);
    // Whether the unfinished token has ended in the bytes after `old`.
    bool carryEnds(qsizetype old);
    // Scans XML bytes; returns how many were taken (the rest is an
    // unfinished token, kept by the caller).
    qsizetype scan(const char *p, const char *end);
    bool markup(const char *p, const char *end); // one whole token "<...>"
    bool startTag(const char *p, const char *end, bool &empty);
    bool endTag(const char *p, const char *end);
    void text(const char *p, const char *end);
    // A reference at p ("&...;" whole): appends what it stands for; false when none.
    bool reference(const char *p, const char *end, QByteArray *into);
    void appendField(const char *p, qsizetype size);
    // Whether the text of the element open now goes into a field.
    bool fieldHere() const { return m_depth == m_fieldDepth; }
    // Whether the prefix of the open element's name (qname) stands for the
    // news namespace in the declarations in scope.
    bool inNewsNamespace(QByteArrayView qname) const;
    // Drops the declarations of the element just closed (at depth m_depth + 1).
    void dropDeclarations()
    {
        m_declCount = m_declStarts[m_depth];
        if (m_declsLostAt > m_depth)
            m_declsLostAt = 0;
    }
    void endElement();
    void fail(Stop stop, const QString &detail = {});

    qint64 m_maxBytes;
    EntryFound m_found;
    GoOn m_goOn;
    std::unique_ptr<Inflater> m_inflaters[2];
    QByteArray m_head[3]; // the first bytes of each layer, until gzip or not is known
    bool m_decided[3] = {false, false, false};
    int m_layers = 0; // gzip layers found
    Kind m_kind = Kind::Unknown;
    Stop m_stop = Stop::None;
    QString m_detail;
    qint64 m_bytes = 0;
    qint64 m_nextCheck = StepBytes;
    // UTF-8 across calls: continuation bytes still due, and the range the next must be in.
    int m_utf8Due = 0;
    unsigned char m_utf8Low = 0x80;
    unsigned char m_utf8High = 0xbf;
    QByteArray m_carry;           // an unfinished token, from its first byte
    qsizetype m_carryScanned = 1; // of a tag: how far its end was looked for
    char m_carryQuote = 0;        // and the quote open there
    qsizetype m_textRun = 0;      // bytes of the current run of text other than blanks
    bool m_textSeen = false;      // the run holds something other than blanks
    // The open elements' names, each followed by a zero byte; m_depth of them.
    QByteArray m_open;
    qsizetype m_openStarts[MaxDepth + 1] = {}; // where each open name begins in m_open
    int m_depth = 0;
    bool m_rootSeen = false;
    enum class Field { None, Loc, Lastmod, Published } m_field = Field::None;
    int m_fieldDepth = -1; // the depth of the element whose text goes into m_field; -1: none
    QByteArray m_loc;
    QByteArray m_lastmod;
    QByteArray m_published;
    bool m_locOverlong = false;
    bool m_inEntry = false;
    bool m_inNews = false; // in the entry's <news> (news namespace)
    bool m_ended = false;
    // The namespace declarations of the open elements, outermost first:
    // the prefix each declares (in m_prefixes, MaxPrefixBytes apart; empty
    // for the default namespace) and whether it names the news namespace.
    // Those of the element at depth d begin at m_declStarts[d - 1]; the
    // depth of the element whose declarations did not fit, or 0.
    struct Declaration
    {
        quint8 size = 0;
        bool news = false;
    };
    Declaration m_decls[MaxDeclarations];
    char m_prefixes[MaxDeclarations * MaxPrefixBytes] = {};
    int m_declCount = 0;
    int m_declStarts[MaxDepth + 1] = {};
    int m_declsLostAt = 0;
};
