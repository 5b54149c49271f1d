#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The page list: what became of each address of one submission, kept by the
// service for a while and fetched by the client after the submission. The
// reply page names it with one marker (Wire::PageListMarker in
// WireContract.h) holding a token; "GET <script path>?pages=TOKEN" answers
// the list as CSV (RFC 4180: CR LF line ends, a field holding "," '"' CR or
// LF quoted, its quotes doubled) with a header row, and
// "?pages=TOKEN&format=jsonl" as one JSON object a line with the same keys.
// An unknown, expired or malformed token answers 404 with a short text.
namespace Wire {

// ---- The token and the request ------------------------------------------------

// A token is 32 lowercase hex characters (128 random bits).
constexpr qsizetype PageListTokenLength = 32;
bool IsPageListToken(QByteArrayView text);

// The query fields of the download: "pages=TOKEN", and "format=jsonl" for JSON lines.
constexpr QByteArrayView PageListField("pages");
constexpr QByteArrayView PageListFormatField("format");
constexpr QByteArrayView PageListJsonLinesFormat("jsonl");
// "?pages=TOKEN", or "?pages=TOKEN&format=jsonl". The token goes out as it
// is: only a token IsPageListToken accepts is ever asked for.
QByteArray PageListQuery(QByteArrayView token, bool jsonLines = false);

// The content types of the two forms. A JSON lines answer may also come as
// application/jsonl.
constexpr QByteArrayView PageListCsvType("text/csv; charset=utf-8");
constexpr QByteArrayView PageListJsonLinesType("application/x-ndjson");
constexpr QByteArrayView PageListJsonLinesOtherType("application/jsonl");

// ---- The columns ---------------------------------------------------------------

namespace PageColumn {
inline const QByteArray Url = "url";         // the page address as the sitemap gave it
inline const QByteArray Outcome = "outcome"; // a PageOutcome word
inline const QByteArray Reason = "reason";   // a PageReason word, or the endpoint's status word
inline const QByteArray Detail = "detail";   // free text: the endpoint's answer, the bound met; may be empty
inline const QByteArray Lastmod = "lastmod"; // as the sitemap wrote it; may be empty
inline const QByteArray Time = "time";       // when the outcome was decided, ISO 8601 UTC ("2027-01-03T06:50:00Z")
} // namespace PageColumn

// The columns in the order of the header row: url,outcome,reason,detail,lastmod,time.
const QList<QByteArray> &PageListColumns();

// ---- The outcomes and the reasons -----------------------------------------------

namespace PageOutcome {
inline const QByteArray Taken = "taken";      // announced, and the endpoint took it
inline const QByteArray Refused = "refused";  // announced, and refused; the reason is the endpoint's status word
inline const QByteArray NotSent = "not sent"; // not announced
} // namespace PageOutcome

namespace PageReason {
// For taken pages.
inline const QByteArray New = "new";
inline const QByteArray Changed = "changed";
inline const QByteArray Moved = "moved";
inline const QByteArray Removed = "removed";
// For pages not sent.
inline const QByteArray Unchanged = "unchanged";
inline const QByteArray Older = "older";
inline const QByteArray Undated = "undated";
inline const QByteArray WaitingForCheck = "waiting for a check";
inline const QByteArray Robots = "robots";
inline const QByteArray Noindex = "noindex";
inline const QByteArray CanonicalElsewhere = "canonical elsewhere";
inline const QByteArray OffTheSite = "off the site";
inline const QByteArray Repeated = "repeated";
inline const QByteArray OverBound = "over a bound";
inline const QByteArray OverCap = "over a cap";
inline const QByteArray NotListed = "not in the sitemaps"; // the sitemaps no longer list it; it answers 200
} // namespace PageReason

// The reasons of each outcome, in the order of the contract. A refused page's
// reason is the endpoint's own status word ("422", "403", "rate"): no list.
const QList<QByteArray> &TakenReasons();
const QList<QByteArray> &NotSentReasons();

// A reason as people read it ("blocked by robots.txt", "refused: 422"); a
// word the contract does not know is shown as it stands.
QString PageReasonCaption(const QString &outcome, const QString &reason);

// ---- One row -------------------------------------------------------------------

struct PageRow
{
    QString url;
    QString outcome;
    QString reason;
    QString detail;
    QString lastmod;
    QString time;

    bool operator==(const PageRow &other) const = default;
};

// ---- CSV (RFC 4180) ------------------------------------------------------------

// One field as it goes into a record: as it is, or between quotes with its
// quotes doubled when it holds "," '"' CR or LF.
void AppendCsvField(QByteArray &out, QByteArrayView field);
// One record: the fields joined with ",", ended by CR LF. A record of one
// empty field is written as "" so that it is no empty line.
QByteArray CsvRecord(const QList<QByteArray> &fields);

// Reads records one after the other, strictly: a field is either unquoted
// (no '"', "," CR or LF in it) or quoted (a '"' first, '""' for a quote, any
// other byte including CR and LF, a '"' last followed by ",", CR LF or the
// end). Records end with CR LF; the last may end at the end of the text. A
// lone CR or LF outside quotes, a quote inside an unquoted field, anything
// after a closing quote other than "," or CR LF, and an unclosed quote are
// errors that end the reading. The text is not copied: it must outlive the reader.
class CsvReader
{
public:
    explicit CsvReader(QByteArrayView text);
    // The next record's fields; false at the end of the text or at an error.
    bool next(QList<QByteArray> *fields);
    bool failed() const { return !m_error.isEmpty(); }
    // What was wrong and where ("line 3: ..."); empty when nothing was.
    QString error() const { return m_error; }
    // Records read so far.
    qint64 records() const { return m_records; }

private:
    bool fail(const QString &what);

    QByteArrayView m_text;
    qsizetype m_pos = 0;
    qint64 m_line = 1;
    qint64 m_records = 0;
    QString m_error;
};

// A field that a spreadsheet would take for a formula when the file is
// opened in it: one that begins with "=", "+", "-", "@", a tab or a CR.
bool StartsLikeFormula(const QString &field);
// The field as a CSV file that people open in a spreadsheet holds it: with a
// "'" before it when it starts like a formula, as it is otherwise.
QString SpreadsheetSafe(const QString &field);
PageRow SpreadsheetSafe(const PageRow &row);

// The header row, and a row, as CSV records.
QByteArray PageListCsvHeader();
QByteArray PageRowCsv(const PageRow &row);

// Reads a page list in CSV: the header row first (exactly the columns, in
// order), then every row of six fields, valid UTF-8. Stops at the first fault.
class PageListCsvReader
{
public:
    explicit PageListCsvReader(QByteArrayView text);
    // The next row; false at the end or at a fault (then failed() is true).
    bool next(PageRow *row);
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Rows read so far, the header not counted.
    qint64 rows() const { return m_rows; }

private:
    CsvReader m_csv;
    bool m_headerRead = false;
    qint64 m_rows = 0;
    QString m_error;
};

// ---- JSON lines ----------------------------------------------------------------

// A row as one JSON object on a line of its own, the keys in column order,
// every value a string, ended by LF.
QByteArray PageRowJsonLine(const PageRow &row);
// One line (with or without its LF) read back: an object holding every
// column as a string (other keys are passed over). Nothing, with *problem
// saying why, for anything else.
std::optional<PageRow> ReadPageRowJsonLine(QByteArrayView line, QString *problem = nullptr);

} // namespace Wire
