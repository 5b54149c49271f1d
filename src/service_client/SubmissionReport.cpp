#include "service_client/SubmissionReport.h"

#include "shared/TextRules.h"
#include "wire/WireContract.h"

#include <algorithm>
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
    QList<Piece> pieces {{templateText, false}};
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
        + QStringLiteral("<td width=\"40%\"><font size=\"3\" face=\"Verdana\" color=\"") + QStringLiteral("Green")
        + QStringLiteral("\">&nbsp;") + QStringLiteral("Successful") + QStringLiteral("</font></td>\r\n") + tenBlanks
        + QStringLiteral("</tr>\r\n");
}

QString ReportRows(const QList<EngineOutcome> &outcomes)
{
    QString rows;
    for (const EngineOutcome &outcome : outcomes) {
        if (AsciiLower(outcome.status).contains(QLatin1String(Wire::SuccessMark)))
            rows += EngineRow(outcome.caption);
    }
    return rows;
}

QString ReportRows(const QStringList &resultsLines) { return ReportRows(OutcomesFromResults(resultsLines, {})); }

QByteArray ReportFileBytes(const QString &head, const QString &rows, const QString &tail)
{
    return (head + QStringLiteral("\r\n") + rows + QStringLiteral("\r\n") + tail + QStringLiteral("\r\n")).toUtf8();
}

// ---- Every engine's outcome -------------------------------------------------

namespace {

const QLatin1String KindPending("pending");
const QLatin1String KindNotAccepted("notaccepted");
const QLatin1String KindNotSent("notsent");

// Each {{name}} of text that fields holds, replaced by its value HTML-escaped;
// other braces stay as they are. Inserted values are not looked at again.
QString FillFields(const QString &text, const QList<std::pair<QString, QString>> &fields,
                   QString (*escape)(const QString &) = EscapeHtml)
{
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype open = text.indexOf(QLatin1String("{{"), from);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(QLatin1String("}}"), open + 2);
        if (close < 0)
            break;
        const QString name = text.mid(open + 2, close - open - 2);
        const auto field = std::find_if(fields.cbegin(), fields.cend(),
                                        [&name](const auto &entry) { return entry.first == name; });
        if (field == fields.cend()) {
            out += text.mid(from, open + 2 - from);
            from = open + 2;
            continue;
        }
        out += text.mid(from, open - from);
        out += escape(field->second);
        from = close + 2;
    }
    out += text.mid(from);
    return out;
}

// Every <!--Begin name--> ... <!--End name--> of text (markers found ignoring
// case) replaced by fill(the text between them), or removed when keep is false.
// A begin marker without its end marker is left as it stands.
template <typename Fill>
QString FillPart(const QString &text, const QString &name, bool keep, Fill fill)
{
    const QString lower = AsciiLower(text);
    const QString begin = AsciiLower(QStringLiteral("<!--Begin ") + name + QStringLiteral("-->"));
    const QString end = AsciiLower(QStringLiteral("<!--End ") + name + QStringLiteral("-->"));
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = lower.indexOf(begin, from);
        if (at < 0)
            break;
        const qsizetype inner = at + begin.size();
        const qsizetype stop = lower.indexOf(end, inner);
        if (stop < 0)
            break;
        out += text.mid(from, at - from);
        if (keep)
            out += fill(text.mid(inner, stop - inner));
        from = stop + end.size();
    }
    out += text.mid(from);
    return out;
}

QString KindOf(Wire::Outcome outcome)
{
    switch (outcome) {
    case Wire::Outcome::Pending: return KindPending;
    case Wire::Outcome::NotSent: return KindNotSent;
    case Wire::Outcome::Accepted:
    case Wire::Outcome::NotAccepted: break;
    }
    return KindNotAccepted;
}

} // namespace

Wire::Outcome OutcomeOfStatus(const QString &status)
{
    if (AsciiLower(status).contains(QLatin1String(Wire::SuccessMark)))
        return Wire::Outcome::Accepted;
    if (status.isEmpty())
        return Wire::Outcome::NotSent;
    const Wire::StatusWords *words = Wire::FindStatusWords(status.toUtf8());
    return words ? words->outcome : Wire::Outcome::NotAccepted;
}

QString StatusWordsOf(const QString &status)
{
    if (status.isEmpty())
        return QStringLiteral("not reported by the service");
    const Wire::StatusWords *words = Wire::FindStatusWords(status.toUtf8());
    return words ? words->words : status;
}

QString StatusAdviceOf(const QString &status)
{
    if (status.isEmpty())
        return QStringLiteral("The service's reply did not mention this engine, so nothing is known to have been "
                              "sent. Update the engine list and submit again.");
    const Wire::StatusWords *words = Wire::FindStatusWords(status.toUtf8());
    if (words)
        return words->advice;
    return QStringLiteral("The service gave a status this version of the program does not know. Submit again "
                          "later, or update the program.");
}

ReportSummary SummariseOutcomes(const QList<EngineOutcome> &outcomes)
{
    ReportSummary summary;
    for (const EngineOutcome &outcome : outcomes) {
        if (!outcome.ticked)
            continue;
        ++summary.ticked;
        switch (OutcomeOfStatus(outcome.status)) {
        case Wire::Outcome::Accepted: ++summary.accepted; break;
        case Wire::Outcome::Pending: ++summary.pending; break;
        case Wire::Outcome::NotAccepted: ++summary.notAccepted; break;
        case Wire::Outcome::NotSent: ++summary.notSent; break;
        }
    }
    return summary;
}

QList<EngineOutcome> NotAcceptedOutcomes(const QList<EngineOutcome> &outcomes)
{
    QList<EngineOutcome> listed;
    for (const Wire::Outcome group : {Wire::Outcome::Pending, Wire::Outcome::NotAccepted, Wire::Outcome::NotSent}) {
        for (const EngineOutcome &outcome : outcomes) {
            if (outcome.ticked && OutcomeOfStatus(outcome.status) == group)
                listed.append(outcome);
        }
    }
    return listed;
}

bool NeedsKeyFile(const QList<EngineOutcome> &outcomes)
{
    return std::any_of(outcomes.cbegin(), outcomes.cend(), [](const EngineOutcome &outcome) {
        return outcome.ticked
            && (outcome.status == QLatin1String(Wire::Status::KeyPending)
                || outcome.status == QLatin1String(Wire::Status::KeyInvalid));
    });
}

namespace {

// A value of the page list as it goes in: HTML-escaped, and its braces as
// character references, so that no later part takes it for a field.
QString EscapeListValue(const QString &value)
{
    return EscapeHtml(value)
        .replace(QLatin1Char('{'), QLatin1String("&#123;"))
        .replace(QLatin1Char('}'), QLatin1String("&#125;"));
}

QString FillListFields(const QString &text, const QList<std::pair<QString, QString>> &fields)
{
    return FillFields(text, fields, EscapeListValue);
}

QString FillPageListParts(const QString &inner, const ReportExtras &extras)
{
    const std::optional<PageListSummary> &list = extras.pageList;
    QString filled = FillPart(
        inner, QStringLiteral("Pages List Problem"), !extras.pageListProblem.isEmpty(), [&extras](const QString &text) {
            return FillListFields(text, {{QStringLiteral("pagelistproblem"), extras.pageListProblem}});
        });
    return FillPart(filled, QStringLiteral("Pages List"), list.has_value(), [&list, &extras](const QString &text) {
        QString part = FillPart(text, QStringLiteral("Pages List File"), !extras.pageListLink.isEmpty(),
                                [](const QString &file) { return file; });
        part = FillListFields(part,
                              {{QStringLiteral("pagelistlink"), extras.pageListLink},
                               {QStringLiteral("pagelistrows"), QString::number(list->rows)}});
        return FillPart(
            part, QStringLiteral("Pages Not Taken"), !list->notTaken.isEmpty(), [&list](const QString &notTaken) {
                return FillPart(notTaken, QStringLiteral("Pages Reason"), true, [&list](const QString &reasonPart) {
                    QString groups;
                    for (const PageReasonGroup &group : list->notTaken) {
                        // The group's own fields first, in the template's text only; then its rows.
                        QString one = FillListFields(
                            reasonPart,
                            {{QStringLiteral("reason"), Wire::PageReasonCaption(group.outcome, group.reason)},
                             {QStringLiteral("reasonword"), group.reason},
                             {QStringLiteral("outcome"), group.outcome},
                             {QStringLiteral("reasoncount"), QString::number(group.count)}});
                        const qint64 more = group.count - group.first.size();
                        one = FillPart(one, QStringLiteral("Pages Reason More"), more > 0, [more](const QString &line) {
                            return FillListFields(line, {{QStringLiteral("more"), QString::number(more)}});
                        });
                        one = FillPart(one, QStringLiteral("Pages Reason Row"), true, [&group](const QString &row) {
                            QString rows;
                            for (const Wire::PageRow &page : group.first) {
                                rows += FillListFields(row,
                                                       {{QStringLiteral("url"), page.url},
                                                        {QStringLiteral("detail"), page.detail},
                                                        {QStringLiteral("lastmod"), page.lastmod},
                                                        {QStringLiteral("time"), page.time}});
                            }
                            return rows;
                        });
                        groups += one;
                    }
                    return groups;
                });
            });
    });
}

QString FillPagesPart(const QString &inner, const SitePagesInfo &pages)
{
    QString filled = FillPart(inner, QStringLiteral("Pages No Sitemap"), pages.noSitemap,
                              [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Live"), pages.live > 0, [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Since"), pages.since.present,
                      [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Checks"), pages.checked > 0 || pages.checkWaiting > 0,
                      [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Dropped"), pages.dropped > 0,
                      [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Waiting"), pages.waiting > 0,
                      [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Retry"), !pages.retryAfter.isEmpty(),
                      [](const QString &text) { return text; });
    filled = FillPart(filled, QStringLiteral("Pages Key Problem"), !pages.keyProblem.isEmpty(),
                      [](const QString &text) { return text; });
    filled = FillPart(
        filled, QStringLiteral("Pages Problem Files"), !pages.problemFiles.isEmpty(), [&pages](const QString &text) {
            return FillPart(text, QStringLiteral("Pages Problem File Row"), true, [&pages](const QString &row) {
                QString rows;
                for (const QString &file : pages.problemFiles)
                    rows += FillFields(row, {{QStringLiteral("problemfile"), file}});
                return rows;
            });
        });
    return FillFields(filled,
                      {{QStringLiteral("found"), QString::number(pages.found)},
                       {QStringLiteral("due"), QString::number(pages.due)},
                       {QStringLiteral("sent"), QString::number(pages.sent)},
                       {QStringLiteral("unchanged"), QString::number(pages.unchanged)},
                       {QStringLiteral("neversent"), QString::number(pages.neverSent)},
                       {QStringLiteral("blocked"), QString::number(pages.blocked)},
                       {QStringLiteral("dropped"), QString::number(pages.dropped)},
                       {QStringLiteral("droppedreason"), pages.droppedReason},
                       {QStringLiteral("waiting"), QString::number(pages.waiting)},
                       {QStringLiteral("retryafter"), pages.retryAfter},
                       {QStringLiteral("keyproblem"), pages.keyProblem},
                       {QStringLiteral("live"), QString::number(pages.live)},
                       {QStringLiteral("since"), ChecksSinceText(pages.since)},
                       {QStringLiteral("checks"), PageChecksText(pages)}});
}

} // namespace

QString ChecksSinceText(const ChecksSinceInfo &since)
{
    if (!since.present)
        return {};
    QString text = QStringLiteral("Since your last submission on %1, %2 %3 checked")
                       .arg(since.from.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")))
                       .arg(since.checked)
                       .arg(since.checked == 1 ? QStringLiteral("page was") : QStringLiteral("pages were"));
    QStringList found;
    if (since.announced > 0) {
        QString announced = QStringLiteral("%1 announced").arg(since.announced);
        QStringList how;
        if (since.moved > 0)
            how.append(QStringLiteral("%1 moved").arg(since.moved));
        if (since.removed > 0)
            how.append(QStringLiteral("%1 removed").arg(since.removed));
        if (!how.isEmpty())
            announced += QStringLiteral(" (%1)").arg(how.join(QStringLiteral(", ")));
        found.append(announced);
    }
    const std::pair<qint64, const char *> others[] = {{since.unchanged, "unchanged"},
                                                      {since.noindex, "noindex"},
                                                      {since.canonical, "canonical elsewhere"},
                                                      {since.failed, "failed"}};
    for (const auto &[count, words] : others) {
        if (count > 0)
            found.append(QString::number(count) + QLatin1Char(' ') + QLatin1String(words));
    }
    if (!found.isEmpty())
        text += QStringLiteral(": ") + found.join(QStringLiteral(", "));
    return text + QLatin1Char('.');
}

QString PageChecksText(const SitePagesInfo &pages)
{
    if (pages.checked <= 0 && pages.checkWaiting <= 0)
        return {};
    QString text = pages.checked == 1
        ? QStringLiteral("1 page was checked before it was announced")
        : QStringLiteral("%1 pages were checked before they were announced").arg(pages.checked);
    QStringList found;
    if (pages.moved > 0)
        found.append(QStringLiteral("%1 announced as moved").arg(pages.moved));
    if (pages.removed > 0)
        found.append(QStringLiteral("%1 announced as removed").arg(pages.removed));
    if (pages.noindex > 0)
        found.append(QStringLiteral("%1 skipped as noindex").arg(pages.noindex));
    if (pages.canonical > 0)
        found.append(QStringLiteral("%1 skipped as their canonical address is another page").arg(pages.canonical));
    if (pages.checkFailed > 0)
        found.append(QStringLiteral("%1 with no usable answer").arg(pages.checkFailed));
    if (!found.isEmpty())
        text += QStringLiteral(": ") + found.join(QStringLiteral(", "));
    text += QLatin1Char('.');
    if (pages.checkWaiting > 0)
        text += pages.checkWaiting == 1
            ? QStringLiteral(" 1 page waits for a check; it goes once checked.")
            : QStringLiteral(" %1 pages wait for a check; they go once checked.").arg(pages.checkWaiting);
    return text;
}

QString FillReportParts(const QString &text, const ReportExtras &extras)
{
    const ReportSummary summary = SummariseOutcomes(extras.outcomes);
    const QList<EngineOutcome> notAccepted = NotAcceptedOutcomes(extras.outcomes);

    QString filled = FillPart(text, QStringLiteral("Summary"), true, [&summary](const QString &inner) {
        return FillFields(inner,
                          {{QStringLiteral("ticked"), QString::number(summary.ticked)},
                           {QStringLiteral("accepted"), QString::number(summary.accepted)},
                           {QStringLiteral("pending"), QString::number(summary.pending)},
                           {QStringLiteral("notaccepted"), QString::number(summary.notAccepted)},
                           {QStringLiteral("notsent"), QString::number(summary.notSent)}});
    });

    filled = FillPart(
        filled, QStringLiteral("Not Accepted"), !notAccepted.isEmpty(), [&notAccepted](const QString &inner) {
            return FillPart(inner, QStringLiteral("Not Accepted Row"), true, [&notAccepted](const QString &row) {
                QString rows;
                for (const EngineOutcome &outcome : notAccepted) {
                    rows += FillFields(row,
                                       {{QStringLiteral("caption"), TrimBlanks(outcome.caption)},
                                        {QStringLiteral("status"), StatusWordsOf(outcome.status)},
                                        {QStringLiteral("advice"), StatusAdviceOf(outcome.status)},
                                        {QStringLiteral("code"), outcome.status},
                                        {QStringLiteral("kind"), KindOf(OutcomeOfStatus(outcome.status))}});
                }
                return rows;
            });
        });

    const SiteKeyInfo &key = extras.key;
    filled = FillPart(filled, QStringLiteral("Key"), !key.isEmpty() && NeedsKeyFile(extras.outcomes),
                      [&key](const QString &inner) {
                          return FillFields(inner,
                                            {{QStringLiteral("keyfile"), key.fileName},
                                             {QStringLiteral("key"), key.key},
                                             {QStringLiteral("keyaddress"), key.address}});
                      });

    // The page list's parts last, so that nothing looks at its values again.
    filled = FillPart(filled, QStringLiteral("Pages"), extras.pages.present, [&extras](const QString &inner) {
        return FillPageListParts(FillPagesPart(inner, extras.pages), extras);
    });

    return FillPart(filled, QStringLiteral("Previous"), !extras.previousLink.isEmpty(),
                    [&extras](const QString &inner) {
                        return FillFields(inner,
                                          {{QStringLiteral("previouslink"), extras.previousLink},
                                           {QStringLiteral("previoustime"), extras.previousTime}});
                    });
}
