#include "service_client/PageListSummary.h"

#include <algorithm>

std::optional<PageListSummary> SummarisePageList(QByteArrayView csv, QString *problem)
{
    PageListSummary summary;
    QList<PageReasonGroup> refused;
    QList<PageReasonGroup> notSent;
    QList<PageReasonGroup> other;
    Wire::PageListCsvReader reader(csv);
    Wire::PageRow row;
    while (reader.next(&row)) {
        ++summary.rows;
        if (!summary.formulaLike) {
            for (const QString *field : {&row.url, &row.outcome, &row.reason, &row.detail, &row.lastmod, &row.time})
                summary.formulaLike = summary.formulaLike || Wire::StartsLikeFormula(*field);
        }
        const auto counted = std::find_if(summary.byReason.begin(), summary.byReason.end(),
                                          [&row](const auto &entry) { return entry.first == row.reason; });
        if (counted == summary.byReason.end())
            summary.byReason.append({row.reason, 1});
        else
            ++counted->second;

        const QByteArray outcome = row.outcome.toUtf8();
        if (outcome == Wire::PageOutcome::Taken)
            continue;
        QList<PageReasonGroup> &groups = outcome == Wire::PageOutcome::Refused ? refused
            : outcome == Wire::PageOutcome::NotSent                            ? notSent
                                                                               : other;
        auto group = std::find_if(groups.begin(), groups.end(), [&row](const PageReasonGroup &g) {
            return g.outcome == row.outcome && g.reason == row.reason;
        });
        if (group == groups.end()) {
            groups.append({row.outcome, row.reason, 0, {}});
            group = groups.end() - 1;
        }
        ++group->count;
        if (group->first.size() < PagesShownPerReason)
            group->first.append(row);
    }
    if (reader.failed()) {
        if (problem)
            *problem = reader.error();
        return std::nullopt;
    }
    // The reasons not sent in the contract's order; a word it does not know last.
    const QList<QByteArray> &order = Wire::NotSentReasons();
    std::stable_sort(notSent.begin(), notSent.end(), [&order](const PageReasonGroup &a, const PageReasonGroup &b) {
        const auto rank = [&order](const QString &reason) {
            const qsizetype at = order.indexOf(reason.toUtf8());
            return at < 0 ? order.size() : at;
        };
        return rank(a.reason) < rank(b.reason);
    });
    summary.notTaken = refused + notSent + other;
    return summary;
}

QByteArray PagesFileBytes(const QByteArray &csv, const PageListSummary &summary)
{
    if (!summary.formulaLike) {
        QByteArray bytes = csv;
        if (!bytes.endsWith("\r\n"))
            bytes += "\r\n";
        return bytes;
    }
    QByteArray bytes = Wire::PageListCsvHeader();
    bytes.reserve(csv.size() + csv.size() / 16);
    Wire::PageListCsvReader reader(csv);
    Wire::PageRow row;
    while (reader.next(&row))
        bytes += Wire::PageRowCsv(Wire::SpreadsheetSafe(row));
    return bytes;
}

QByteArray PageListJsonLines(QByteArrayView csv)
{
    QByteArray lines;
    Wire::PageListCsvReader reader(csv);
    Wire::PageRow row;
    while (reader.next(&row))
        lines += Wire::PageRowJsonLine(row);
    return lines;
}

QString PageListFailureMessage(const QString &cause)
{
    QString text = cause.trimmed();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return QStringLiteral("The list of what became of each page could not be fetched (%1). The results and the "
                          "report stand without it.")
        .arg(text);
}
