#include "wire/PageList.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <utility>

namespace Wire {

// ---- The token and the request ------------------------------------------------

bool IsPageListToken(QByteArrayView text)
{
    if (text.size() != PageListTokenLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QByteArray PageListQuery(QByteArrayView token, bool jsonLines)
{
    QByteArray query = '?' + PageListField.toByteArray() + '=' + token.toByteArray();
    if (jsonLines)
        query += '&' + PageListFormatField.toByteArray() + '=' + PageListJsonLinesFormat.toByteArray();
    return query;
}

// ---- The columns, the outcomes and the reasons ------------------------------------

const QList<QByteArray> &PageListColumns()
{
    static const QList<QByteArray> columns = {PageColumn::Url,    PageColumn::Outcome, PageColumn::Reason,
                                              PageColumn::Detail, PageColumn::Lastmod, PageColumn::Time};
    return columns;
}

const QList<QByteArray> &TakenReasons()
{
    static const QList<QByteArray> reasons = {PageReason::New, PageReason::Changed, PageReason::Moved,
                                              PageReason::Removed};
    return reasons;
}

const QList<QByteArray> &NotSentReasons()
{
    static const QList<QByteArray> reasons = {
        PageReason::Unchanged,          PageReason::Older,      PageReason::Undated,
        PageReason::WaitingForCheck,    PageReason::Robots,     PageReason::Noindex,
        PageReason::CanonicalElsewhere, PageReason::OffTheSite, PageReason::Repeated,
        PageReason::OverBound,          PageReason::OverCap,    PageReason::NotListed,
    };
    return reasons;
}

QString PageReasonCaption(const QString &outcome, const QString &reason)
{
    static const std::pair<QByteArray, const char *> captions[] = {
        {PageReason::New, "a new page"},
        {PageReason::Changed, "changed since it was last taken"},
        {PageReason::Moved, "moved: it redirects to another address"},
        {PageReason::Removed, "removed from the site"},
        {PageReason::Unchanged, "not changed since it was last taken"},
        {PageReason::Older, "older than the copy the engines were last given"},
        {PageReason::Undated, "no date in the sitemap"},
        {PageReason::WaitingForCheck, "waiting for a check of the page"},
        {PageReason::Robots, "blocked by robots.txt"},
        {PageReason::Noindex, "marked noindex"},
        {PageReason::CanonicalElsewhere, "its canonical address is another page"},
        {PageReason::OffTheSite, "off the submitted site"},
        {PageReason::Repeated, "listed more than once"},
        {PageReason::OverBound, "over one of the service's bounds"},
        {PageReason::OverCap, "over the number of pages sent at a time"},
        {PageReason::NotListed, "live, but no longer in the sitemaps"},
    };
    const QByteArray word = reason.toUtf8();
    if (outcome.toUtf8() == PageOutcome::Refused)
        return QStringLiteral("refused by the endpoint (%1)").arg(reason);
    for (const auto &[known, caption] : captions) {
        if (known == word)
            return QString::fromLatin1(caption);
    }
    return reason;
}

// ---- CSV ----------------------------------------------------------------------

void AppendCsvField(QByteArray &out, QByteArrayView field)
{
    bool quoted = false;
    for (const char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quoted = true;
            break;
        }
    }
    if (!quoted) {
        out.append(field);
        return;
    }
    out.append('"');
    for (const char c : field) {
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

QByteArray CsvRecord(const QList<QByteArray> &fields)
{
    QByteArray out;
    if (fields.size() == 1 && fields.constFirst().isEmpty()) {
        out = "\"\"\r\n";
        return out;
    }
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.append(',');
        AppendCsvField(out, fields.at(i));
    }
    out.append("\r\n");
    return out;
}

CsvReader::CsvReader(QByteArrayView text)
    : m_text(text)
{
}

bool CsvReader::fail(const QString &what)
{
    m_error = QStringLiteral("line %1: %2").arg(m_line).arg(what);
    return false;
}

bool CsvReader::next(QList<QByteArray> *fields)
{
    fields->clear();
    if (failed() || m_pos >= m_text.size())
        return false;
    const qsizetype size = m_text.size();
    for (;;) {
        QByteArray field;
        if (m_pos < size && m_text[m_pos] == '"') {
            ++m_pos;
            for (;;) {
                if (m_pos >= size)
                    return fail(QStringLiteral("a quoted field is not closed"));
                const char c = m_text[m_pos++];
                if (c == '"') {
                    if (m_pos < size && m_text[m_pos] == '"') {
                        field.append('"');
                        ++m_pos;
                        continue;
                    }
                    break;
                }
                if (c == '\n')
                    ++m_line;
                field.append(c);
            }
            if (m_pos < size && m_text[m_pos] != ',' && m_text[m_pos] != '\r')
                return fail(QStringLiteral("text after a closing quote"));
        } else {
            const qsizetype start = m_pos;
            while (m_pos < size) {
                const char c = m_text[m_pos];
                if (c == ',' || c == '\r')
                    break;
                if (c == '"')
                    return fail(QStringLiteral("a quote inside a field that does not start with one"));
                if (c == '\n')
                    return fail(QStringLiteral("a line feed without a carriage return before it"));
                ++m_pos;
            }
            field = m_text.sliced(start, m_pos - start).toByteArray();
        }
        fields->append(std::move(field));
        if (m_pos >= size)
            break;
        if (m_text[m_pos] == ',') {
            ++m_pos;
            continue;
        }
        // A CR: the record ends, with the LF that must follow it.
        if (m_pos + 1 >= size || m_text[m_pos + 1] != '\n')
            return fail(QStringLiteral("a carriage return without a line feed after it"));
        m_pos += 2;
        ++m_line;
        break;
    }
    ++m_records;
    return true;
}

bool StartsLikeFormula(const QString &field)
{
    if (field.isEmpty())
        return false;
    const QChar first = field.front();
    return first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
        || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
}

QString SpreadsheetSafe(const QString &field) { return StartsLikeFormula(field) ? QLatin1Char('\'') + field : field; }

PageRow SpreadsheetSafe(const PageRow &row)
{
    return {SpreadsheetSafe(row.url),    SpreadsheetSafe(row.outcome), SpreadsheetSafe(row.reason),
            SpreadsheetSafe(row.detail), SpreadsheetSafe(row.lastmod), SpreadsheetSafe(row.time)};
}

QByteArray PageListCsvHeader() { return CsvRecord(PageListColumns()); }

QByteArray PageRowCsv(const PageRow &row)
{
    return CsvRecord({row.url.toUtf8(), row.outcome.toUtf8(), row.reason.toUtf8(), row.detail.toUtf8(),
                      row.lastmod.toUtf8(), row.time.toUtf8()});
}

PageListCsvReader::PageListCsvReader(QByteArrayView text)
    : m_csv(text)
{
}

bool PageListCsvReader::next(PageRow *row)
{
    if (failed())
        return false;
    QList<QByteArray> fields;
    if (!m_headerRead) {
        if (!m_csv.next(&fields)) {
            m_error = m_csv.failed() ? m_csv.error() : QStringLiteral("the list has no header row");
            return false;
        }
        if (fields != PageListColumns()) {
            m_error = QStringLiteral("line 1: the header row is not %1")
                          .arg(QString::fromLatin1(PageListCsvHeader().trimmed()));
            return false;
        }
        m_headerRead = true;
    }
    if (!m_csv.next(&fields)) {
        if (m_csv.failed())
            m_error = m_csv.error();
        return false;
    }
    if (fields.size() != PageListColumns().size()) {
        m_error = QStringLiteral("row %1 has %2 fields instead of %3")
                      .arg(m_rows + 1)
                      .arg(fields.size())
                      .arg(PageListColumns().size());
        return false;
    }
    for (const QByteArray &field : std::as_const(fields)) {
        if (!QByteArrayView(field).isValidUtf8()) {
            m_error = QStringLiteral("row %1 is not valid UTF-8").arg(m_rows + 1);
            return false;
        }
    }
    *row = {QString::fromUtf8(fields.at(0)), QString::fromUtf8(fields.at(1)), QString::fromUtf8(fields.at(2)),
            QString::fromUtf8(fields.at(3)), QString::fromUtf8(fields.at(4)), QString::fromUtf8(fields.at(5))};
    ++m_rows;
    return true;
}

// ---- JSON lines -----------------------------------------------------------------

namespace {

void AppendJsonString(QByteArray &out, const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char ch : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0x0F]);
            } else {
                out.append(ch);
            }
        }
    }
    out.append('"');
}

} // namespace

QByteArray PageRowJsonLine(const PageRow &row)
{
    const QString *values[] = {&row.url, &row.outcome, &row.reason, &row.detail, &row.lastmod, &row.time};
    QByteArray out = "{";
    for (qsizetype i = 0; i < PageListColumns().size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append('"');
        out.append(PageListColumns().at(i));
        out.append("\":");
        AppendJsonString(out, *values[i]);
    }
    out.append("}\n");
    return out;
}

std::optional<PageRow> ReadPageRowJsonLine(QByteArrayView line, QString *problem)
{
    if (line.endsWith('\n'))
        line.chop(1);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        if (problem)
            *problem = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("the line is no JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    PageRow row;
    QString *targets[] = {&row.url, &row.outcome, &row.reason, &row.detail, &row.lastmod, &row.time};
    for (qsizetype i = 0; i < PageListColumns().size(); ++i) {
        const QString key = QString::fromLatin1(PageListColumns().at(i));
        const QJsonValue value = object.value(key);
        if (!value.isString()) {
            if (problem)
                *problem = QStringLiteral("\"%1\" is missing or not a string").arg(key);
            return std::nullopt;
        }
        *targets[i] = value.toString();
    }
    return row;
}

} // namespace Wire
