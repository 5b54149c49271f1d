#include "service_client/SubmissionReport.h"

#include "shared/TextRules.h"
#include "wire/WireContract.h"

#include <utility>

namespace {

// Where marker (written in lower case) first occurs in text, ignoring the case
// of ASCII letters; -1 when it does not.
qsizetype FindIgnoringCase(const QString &text, const QString &lowerMarker)
{
    return AsciiLower(text).indexOf(lowerMarker);
}

const QString BeginMarker = QStringLiteral("<!--begin data-->");
const QString EndMarker = QStringLiteral("<!--end data-->");

} // namespace

QString JoinTemplateLines(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines) {
        text += QStringLiteral("\r\n");
        text += line;
    }
    return text;
}

QString FillPlaceholders(const QString &templateText, const ReportValues &values)
{
    const std::pair<QString, QString> replacements[] = {
        {QStringLiteral("Date"), values.dateTime},
        {QStringLiteral("SiteName"), values.siteName},
        {QStringLiteral("SiteAddress"), values.siteAddress},
        {QStringLiteral("Software Version"), values.softwareVersion},
        {QStringLiteral("Profile Version"), values.profileVersion},
        {QStringLiteral("SubmissionURL"), values.submissionUrl},
        {QStringLiteral("Email"), values.email},
    };

    // The text as pieces: template text, which later replacements still look
    // at, and inserted values, which no replacement looks at again.
    struct Piece
    {
        QString text;
        bool inserted;
    };
    QList<Piece> pieces{{templateText, false}};
    for (const auto &[placeholder, value] : replacements) {
        const QString escaped = EscapeHtml(value);
        QList<Piece> next;
        next.reserve(pieces.size());
        for (const Piece &piece : std::as_const(pieces)) {
            if (piece.inserted) {
                next.append(piece);
                continue;
            }
            qsizetype from = 0;
            for (;;) {
                const qsizetype at = piece.text.indexOf(placeholder, from, Qt::CaseSensitive);
                if (at < 0)
                    break;
                if (at > from)
                    next.append({piece.text.mid(from, at - from), false});
                next.append({escaped, true});
                from = at + placeholder.size();
            }
            if (from < piece.text.size())
                next.append({piece.text.mid(from), false});
        }
        pieces = std::move(next);
    }

    QString filled;
    for (const Piece &piece : std::as_const(pieces))
        filled += piece.text;
    return filled;
}

QString ReportHead(const QString &text)
{
    const qsizetype at = FindIgnoringCase(text, BeginMarker);
    if (at < 0)
        return text.left(17);
    // The marker and the one character after it.
    return text.left(at + BeginMarker.size() + 1);
}

std::optional<QString> ReportTail(const QString &text)
{
    const qsizetype at = FindIgnoringCase(text, EndMarker);
    if (at < 0)
        return std::nullopt;
    // The two characters before the marker (the line end before it), and on;
    // a marker right at the start of the text has fewer before it.
    return text.mid(qMax<qsizetype>(0, at - 2));
}

QString EngineRow(const QString &caption)
{
    const QString tenBlanks(10, QLatin1Char(' '));
    const QString twelveBlanks(12, QLatin1Char(' '));
    return tenBlanks + QStringLiteral("<tr>\r\n") + twelveBlanks
        + QStringLiteral("<td width=\"60%\"><font size=\"3\" face=\"Verdana\" color=\"#000080\">&nbsp;")
        + EscapeHtml(TrimBlanks(caption)) + QStringLiteral("</font></td>\r\n") + twelveBlanks
        + QStringLiteral("<td width=\"40%\"><font size=\"3\" face=\"Verdana\" color=\"")
        + QStringLiteral("Green") + QStringLiteral("\">&nbsp;") + QStringLiteral("Successful")
        + QStringLiteral("</font></td>\r\n") + tenBlanks + QStringLiteral("</tr>\r\n");
}

QString ReportRows(const QStringList &resultsLines)
{
    QString rows;
    const qsizetype count = resultsLines.size();
    qsizetype next = 0;
    // A caption and its status are used only when at least one further line
    // follows them, as the final empty line of Results.dat does for the last pair.
    while (next + 2 < count) {
        const QString &caption = resultsLines.at(next);
        const QString &status = resultsLines.at(next + 1);
        next += 2;
        if (AsciiLower(status).contains(QLatin1String(Wire::SuccessMark)))
            rows += EngineRow(caption);
    }
    return rows;
}

QByteArray ReportFileBytes(const QString &head, const QString &rows, const QString &tail)
{
    return (head + QStringLiteral("\r\n") + rows + QStringLiteral("\r\n") + tail
            + QStringLiteral("\r\n"))
        .toUtf8();
}
