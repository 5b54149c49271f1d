#pragma once

#include "wire/TextCoding.h"

#include <QByteArray>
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

// The rows of every engine whose status contains "succ" in any case, from the
// lines of Results.dat; a caption/status pair counts only when a further line follows it.
QString ReportRows(const QStringList &resultsLines);

// Report.htm: head, CR LF, rows, CR LF, tail, CR LF, as UTF-8.
QByteArray ReportFileBytes(const QString &head, const QString &rows, const QString &tail);
