#pragma once

#include "DuePages.h"

#include <QList>
#include <QString>
#include <QStringList>

// The record's rows of each site's pages (the tables sites and site_pages,
// made by SubmissionLog's schema), on one open connection of the calling
// thread, SQLite or PostgreSQL with the same statements. A site is its
// origin (scheme://host[:port]); a page is kept under PageKey(origin, url).
// Values go in through bound parameters only.
class SitePageStore
{
public:
    explicit SitePageStore(const QString &connectionName);

    // What the record holds of each page of urls (histories[i] for urls[i];
    // not seen when it holds nothing) and whether it holds any page of the
    // site at all. Reads the site's rows once, whatever their number, and
    // keeps only those of the given pages.
    bool read(const QString &origin, const QStringList &urls, QList<PageHistory> *histories, bool *siteKnown,
              QString *errorText);

    // Writes the rows (urls[write.page] for each): a page the record does not
    // hold is recorded as first seen at now; one it holds takes the new
    // lastmod and keeps the later of each stamp. Several instances may write
    // the same site at once. In transactions of at most RowsPerTransaction.
    bool write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
               QString *errorText);

    // The site's rows, by key (for operators and tests).
    QList<QPair<QString, PageHistory>> rows(const QString &origin) const;

    static constexpr int RowsPerStatement = 500;
    static constexpr int RowsPerTransaction = 5000;

private:
    // The site's number: 0 when the record does not hold the site (and
    // create is false), -1 on an error.
    qint64 siteId(const QString &origin, bool create, QString *errorText);

    QString m_connection;
};
