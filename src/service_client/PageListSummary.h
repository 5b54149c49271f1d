#pragma once

#include "wire/PageList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <utility>

// What the client makes of the page list a submission brought (its wire
// forms are in wire/PageList.h): the download's bounds, the list checked
// and summed up for the report and quillomat-submit, and its JSON lines.

// The largest page list that is fetched, and the longest its download may
// take; past either the download is dropped and the submission stands without it.
constexpr qsizetype MaxPageListSize = qsizetype(256) * 1024 * 1024;
constexpr int PageListTimeLimitMs = 10 * 60 * 1000;

// How many pages of one reason the report lists; a line says how many more.
constexpr int PagesShownPerReason = 100;

// The pages of one outcome and reason that did not go: the first
// PagesShownPerReason of them, in list order, and how many there are in all.
struct PageReasonGroup
{
    QString outcome; // Wire::PageOutcome::Refused or ::NotSent (or a word the contract does not know)
    QString reason;
    qint64 count = 0;
    QList<Wire::PageRow> first;
};

struct PageListSummary
{
    qint64 rows = 0; // pages in the list
    // The pages refused or not sent, grouped by outcome and reason: the
    // refused first (their reasons in order of first appearance), then those
    // not sent in the contract's order of reasons, then any other outcome
    // but "taken", in order of first appearance.
    QList<PageReasonGroup> notTaken;
    // Every page counted by its reason, in order of first appearance.
    QList<std::pair<QString, qint64>> byReason;
    // A field of some row starts like a spreadsheet formula (Wire::StartsLikeFormula).
    bool formulaLike = false;
};

// Reads and checks a page list in CSV (Wire::PageListCsvReader). Nothing,
// with *problem saying what is wrong, for a list that is not whole and
// well-formed: then it is neither kept nor shown.
std::optional<PageListSummary> SummarisePageList(QByteArrayView csv, QString *problem = nullptr);

// Pages.csv's bytes for a list that has been checked (SummarisePageList):
// the list as the service sent it, with CR LF after its last record; when a
// field starts like a spreadsheet formula, the list written again with every
// such field behind a "'" (Wire::SpreadsheetSafe), so that opening the file
// in a spreadsheet runs nothing the service, a sitemap or an endpoint wrote.
QByteArray PagesFileBytes(const QByteArray &csv, const PageListSummary &summary);

// The same list as JSON lines, one Wire::PageRowJsonLine a row. The list has
// been checked (SummarisePageList); a fault ends the lines where it stands.
QByteArray PageListJsonLines(QByteArrayView csv);

// What the owner is told when the list could not be fetched or read.
QString PageListFailureMessage(const QString &cause);
