#pragma once

#include "PageLedger.h"
#include "wire/PageList.h"

#include <QList>
#include <QString>

#include <cstdio>

// The record's rows of the submissions' page lists (the tables page_reports
// and page_outcomes), on one open connection of the calling thread, SQLite
// or PostgreSQL. A list is found by the SHA-256 of its token, never by the
// token; it answers only once all its rows are in and until it expires.
// Values go in through bound parameters only.
class PageOutcomeStore
{
public:
    explicit PageOutcomeStore(const QString &connectionName);

    // Writes rows [from, from + count) of the list in one transaction; the
    // first call (from 0) makes the list's entry, the one that writes its
    // last row makes it answer.
    bool write(const PageOutcomes &outcomes, qsizetype from, qsizetype count, QString *errorText);

    // Up to limit rows of the list after the row afterRow (-1: from the
    // first), in order. *found is false when no list of the hash answers at
    // now (unknown, not complete or expired).
    bool read(const QByteArray &tokenHash, qint64 afterRow, int limit, qint64 now, QList<Wire::PageRow> *rows,
              bool *found, QString *errorText);

    // Removes the rows of lists expired before now, at most limit rows; how
    // many went (rows and lists), or -1.
    qint64 removeExpired(qint64 now, qint64 limit, QString *errorText);

    static constexpr int RowsPerStatement = 100;

private:
    QString m_connection;
};

// One row of a site's page record as an export shows it.
struct SitePageExportRow
{
    QString url;
    qint64 lastmod = 0;
    qint64 firstSeen = 0;
    qint64 accepted = 0;
    qint64 refused = 0;
};

// Reads a site's page rows in the order of their key, limit at a time after
// the key (site id, hash) last read, so that a site of any size is read in
// bounded memory.
class SitePageExport
{
public:
    explicit SitePageExport(const QString &connectionName);
    // Whether the record holds the site (origin: scheme://host[:port]).
    bool open(const QString &origin, QString *errorText);
    // The next rows, none at the end; false on an error.
    bool next(int limit, QList<SitePageExportRow> *rows, QString *errorText);

    static QList<QByteArray> Columns();
    static QList<QByteArray> Fields(const SitePageExportRow &row);

private:
    QString m_connection;
    QString m_origin;
    qint64 m_site = 0;
    qint64 m_afterHash = 0;
    bool m_first = true;
};

// Prints the record's pages of a site to out (CSV with a header row, or JSON
// lines), read a range of keys at a time on a connection of its own to the
// record at target. site is an origin (scheme://host[:port]) or a host name,
// found under https:// or else http://. False with the reason when the
// record cannot be read or holds no page of the site.
bool ExportSitePages(const QString &target, const QString &site, bool jsonLines, FILE *out, QString *errorText);
