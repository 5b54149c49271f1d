#pragma once

#include "profiles/EngineSlot.h"
#include "service_client/PageListSummary.h"
#include "service_client/SubmissionReply.h"
#include "wire/StatusWords.h"
#include "wire/TextCoding.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Filling the report from the template: plain functions of texts.

// What the template's placeholders are replaced by. Every value is HTML-escaped
// before it goes in, so text from outside cannot put markup into the page.
struct ReportValues
{
    QString dateTime;        // "Date"
    QString siteName;        // "SiteName": the company name
    QString siteAddress;     // "SiteAddress": the partner host
    QString softwareVersion; // "Software Version"
    QString profileVersion;  // "Profile Version"
    QString submissionUrl;   // "SubmissionURL": the address, trimmed
    QString email;           // "Email": the e-mail, trimmed
};

// The template text: CR LF before every line, none after the last.
QString JoinTemplateLines(const QStringList &lines);

// The seven replacements, in order: Date, SiteName, SiteAddress, Software Version,
// Profile Version, SubmissionURL, Email; each covers every occurrence
// (case-sensitive, inside longer words too) and never looks again at text it inserted.
QString FillPlaceholders(const QString &templateText, const ReportValues &values);

// The head: the text up to and including the character after "<!--Begin Data-->"
// (found ignoring case); without the marker, the first 17 characters.
QString ReportHead(const QString &text);
// The tail: from two characters before "<!--End Data-->" (found ignoring case) to
// the end; nothing when the marker is missing.
std::optional<QString> ReportTail(const QString &text);

// The four-line row of one engine that accepted the site (each line ended by
// CR LF); the caption, outer blanks removed, is HTML-escaped like the values.
QString EngineRow(const QString &caption);

// The rows of every engine whose status contains "succ" in any case, in slot
// order, ticked or not.
QString ReportRows(const QList<EngineOutcome> &outcomes);
// The same from the lines of Results.dat; a caption/status pair counts only
// when a further line follows it (OutcomesFromResults).
QString ReportRows(const QStringList &resultsLines);

// Report.htm: head, CR LF, rows, CR LF, tail, CR LF, as UTF-8.
QByteArray ReportFileBytes(const QString &head, const QString &rows, const QString &tail);

// ---- Every engine's outcome -------------------------------------------------
//
// Beside the rows of the accepted engines, the template may hold parts of its
// own, each between <!--Begin NAME--> and <!--End NAME--> (found ignoring
// case). A part is kept, filled, or removed with its markers; inside it,
// {{field}} stands for a value, HTML-escaped. A template without these parts
// gives the report it always gave.
//
//   Summary            always kept: {{ticked}} {{accepted}} {{pending}}
//                      {{notaccepted}} {{notsent}}
//   Not Accepted       kept when a ticked engine did not accept the site;
//                      holds the row part below, repeated for each such engine
//   Not Accepted Row   {{caption}} {{status}} {{advice}} {{code}} {{kind}}
//                      (kind: "pending", "notaccepted" or "notsent")
//   Key                kept when the site's key is known and an engine waits
//                      for it or did not find it: {{keyfile}} {{key}} {{keyaddress}}
//   Previous           kept when there is an earlier report:
//                      {{previouslink}} {{previoustime}}
//
// The parts are filled after the seven replacements, so the replacements
// never look at an engine's caption, and the values never hold a marker.

// The outcomes are read from the reply in SubmissionReply.h (EngineOutcome).

// Where a status leaves its engine: accepted when it holds "succ" in any case
// (the rule of the accepted rows), not sent when it is empty, otherwise as
// the service's status table says; a code the table does not know is not accepted.
Wire::Outcome OutcomeOfStatus(const QString &status);

// The status in plain words and what the owner can do. An unknown code is
// given as it stands; an empty status says the service did not report the engine.
QString StatusWordsOf(const QString &status);
QString StatusAdviceOf(const QString &status);

struct ReportSummary
{
    int ticked = 0;
    int accepted = 0;
    int pending = 0;
    int notAccepted = 0;
    int notSent = 0;
};

// The ticked engines counted by outcome; the four counts add up to ticked.
ReportSummary SummariseOutcomes(const QList<EngineOutcome> &outcomes);

// The ticked engines of the "Not accepted" table, in the order it shows them:
// pending first, then not accepted, then not sent, each in slot order.
QList<EngineOutcome> NotAcceptedOutcomes(const QList<EngineOutcome> &outcomes);

// True when a ticked engine waits for the key file or did not find it.
bool NeedsKeyFile(const QList<EngineOutcome> &outcomes);

// ---- The site's pages --------------------------------------------------------
//
// When the submission had IndexNow engines, the reply tells what became of
// the site's pages (SitePagesInfo, read with the reply), and the template may show it in
// a part of its own:
//
//   Pages                 kept when the reply told the page counts:
//                         {{found}} {{due}} {{sent}} {{unchanged}} {{neversent}}
//                         {{blocked}} {{dropped}}
//                         {{droppedreason}} {{waiting}} {{retryafter}}
//                         {{live}} (pages no longer in the sitemaps that still
//                         answer) {{since}} (ChecksSinceText: empty when the
//                         reply told no checks since the last submission)
//                         {{checks}} (PageChecksText: this submission's checks)
//   Pages Checks          kept when this submission checked pages or left
//                         some waiting for a check
//   Pages Live            kept when pages no longer in the sitemaps still answer
//   Pages Since           kept when the reply told the checks since the last
//                         submission
//   Pages No Sitemap      (inside Pages) kept when the site has no sitemap
//   Pages Dropped         kept when pages were left out
//   Pages Waiting         kept when addresses wait for the next submission
//   Pages Retry           kept when IndexNow asked to wait: {{retryafter}}
//   Pages Key Problem     kept when the key file stopped the sending: {{keyproblem}}
//   Pages Problem Files   kept when sitemap files could not be read; holds
//   Pages Problem File Row  repeated for each: {{problemfile}}
//
// and, when the submission's page list was fetched (PageListSummary.h):
//
//   Pages List            kept when the list was read: {{pagelistlink}}
//                         (empty when Pages.csv could not be written) {{pagelistrows}}
//   Pages List File       (inside Pages List) kept when Pages.csv was written: {{pagelistlink}}
//   Pages Not Taken       (inside Pages List) kept when pages were refused or
//                         not sent; holds
//   Pages Reason            repeated for each outcome and reason:
//                           {{reason}} (in words) {{reasonword}} {{outcome}}
//                           {{reasoncount}}; holds
//   Pages Reason Row          repeated for its first PagesShownPerReason pages:
//                             {{url}} {{detail}} {{lastmod}} {{time}}
//   Pages Reason More         kept when it has more pages: {{more}}
//   Pages List Problem    kept when the list could not be fetched or read:
//                         {{pagelistproblem}}
//
// The list's values come from the service: each is HTML-escaped, and its
// braces written as character references, so that no value is taken for a
// field of a later part.

// What the checks since the last submission found, in a sentence: "Since
// your last submission on 2027-01-02 10:00 UTC, 120 pages were checked: 7
// announced (2 moved, 1 removed), 100 unchanged, 3 noindex, 2 canonical
// elsewhere, 8 failed." (counts of 0 left out); empty when not present.
QString ChecksSinceText(const ChecksSinceInfo &since);
// What a submission's own checks did, in a sentence ("120 pages were checked
// before they were announced: 2 announced as moved, 1 as removed, 3 skipped
// as noindex, …"), counts of 0 left out; empty when it checked nothing and
// left nothing waiting.
QString PageChecksText(const SitePagesInfo &pages);

struct ReportExtras
{
    QList<EngineOutcome> outcomes;
    SiteKeyInfo key;
    SitePagesInfo pages;
    QString previousLink;                    // address of the previous report, relative to this one; empty: none
    QString previousTime;                    // when the previous report was made, as people read it
    std::optional<PageListSummary> pageList; // the submission's page list, when it was read
    QString pageListLink;                    // Pages.csv relative to this report; empty: not written
    QString pageListProblem; // why the list could not be fetched or read; empty: it was, or there was none
};

// The text with the parts above filled or removed.
QString FillReportParts(const QString &text, const ReportExtras &extras);
