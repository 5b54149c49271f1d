#pragma once

#include "DuePages.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

// The record's rows of each site's pages (the tables sites and site_pages),
// on one open connection of the calling thread, SQLite or PostgreSQL. A site
// is its origin (scheme://host[:port]); a page is kept under its key
// PageKey(origin, url) and found by PageHash of that key, so that an address
// of any length fits the table's index (the address itself is kept beside
// the hash). Two addresses of one site with the same hash take turns in one
// row: each then reads as new and is sent again, and none is ever taken for
// the other. Values go in through bound parameters only; the validators a
// check read (bytes from any site) are kept as text, every byte outside
// printable ASCII and every '%' percent-encoded, and read back as they were.
class SitePageStore
{
public:
    // What a plan reads of a site besides its pages' histories: what it asks
    // (the first fields) and what it finds.
    struct SiteReading
    {
        // The pages whose row says they were last listed before this go to
        // stale (0: none asked).
        qint64 staleBefore = 0;
        // The rows of the site that urls do not hold are handed back (a
        // complete reading): at most mostUnlisted of them, those missed by
        // the fewest readings first (so that, over readings, each comes
        // back in turn); the rest wait for a later reading.
        bool unlisted = false;
        qsizetype mostUnlisted = 0;
        // The checks made at or after this are counted (checksToday); -1:
        // not asked.
        qint64 checkedSince = -1;
        // What the checks after the site's last submission found is read
        // (since).
        bool since = false;

        QList<qsizetype> stale;
        QStringList unlistedUrls; // PageUrl(origin, key) of each row handed back
        QList<PageHistory> unlistedHistories;
        qint64 checksToday = 0;
        ChecksSince checksSince;
    };

    explicit SitePageStore(const QString &connectionName);
    ~SitePageStore();
    SitePageStore(const SitePageStore &) = delete;
    SitePageStore &operator=(const SitePageStore &) = delete;

    // What the record holds of each page of urls (histories[i] for urls[i];
    // not seen when it holds nothing) and whether it holds any page of the
    // site at all. A few pages are looked up by their hash; many are found in
    // one reading of the site's rows. stale (when given) gets the indexes of
    // the pages whose row says they were last listed before staleBefore.
    // Gives up (false) once the deadline has passed.
    bool read(const QString &origin, const QStringList &urls, QList<PageHistory> *histories, bool *siteKnown,
              QString *errorText, const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever),
              qint64 staleBefore = 0, QList<qsizetype> *stale = nullptr);
    // The same with what a plan asks besides. A reading that hands back
    // the unlisted rows reads all the site's rows, whatever urls holds; the
    // counts of checks are read from the index of checked rows.
    bool read(const QString &origin, const QStringList &urls, QList<PageHistory> *histories, bool *siteKnown,
              SiteReading *reading, QString *errorText,
              const QDeadlineTimer &deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Writes the rows (urls[write.page] for each): a page the record does not
    // hold is recorded as first seen at now; one it holds takes the new
    // lastmod and keeps the later of each stamp. A write with a check
    // (checks[write.check]) leaves its state in the row: when it was made,
    // its verdict, whether the page waits to be announced, its validators
    // and content hash; a check with no usable answer (Retry) sets when and
    // the verdict only, and a write without one leaves the row's check state
    // as it is. A write that records the page accepted clears its waiting.
    // Every row written is marked as listed at now, with no reading missed;
    // but an unlisted write (a page the reading did not list) counts one
    // more reading missed and keeps the row's lastmod and listing, and is
    // no write at all for a page the record does not hold. When
    // missedCounted is given, it holds the pages whose missed reading was
    // counted already (by an earlier write of the same reading): their
    // unlisted writes count none, and the pages counted now join it.
    // Several instances may write the same site at once. In one transaction.
    bool write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
               QString *errorText);
    bool write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes,
               const QList<PageCheckState> &checks, qint64 now, QString *errorText,
               QSet<qsizetype> *missedCounted = nullptr);
    // The site's last submission (not the checks after its reply) ended at
    // the time (the later of it and the one kept).
    bool markSubmission(const QString &origin, qint64 time, QString *errorText);
    // When the site's last submission ended (0: none, or no such site; -1
    // on an error).
    qint64 lastSubmission(const QString &origin, QString *errorText) const;
    // Marks the pages (urls[i] for each i) as listed in the sitemaps at now.
    bool touch(const QString &origin, const QStringList &urls, const QList<qsizetype> &pages, qint64 now,
               QString *errorText);
    // Removes the rows of pages last listed before the time, at most limit of
    // them; how many went, or -1.
    qint64 removeUnlisted(qint64 before, qint64 limit, QString *errorText);

    // The site's rows, by key (for operators and tests).
    QList<QPair<QString, PageHistory>> rows(const QString &origin) const;

    // The statements are made again on the next call (after the connection
    // was closed and opened anew).
    void reset();

    // The writes in the order of the table's key (stable: a page named twice
    // ends as the later write says), so that rows go into the tree one leaf
    // after the other rather than each into a leaf of its own; write() puts
    // them in this order itself, and a long list cut into parts after
    // sorting writes each part into a range of the tree of its own.
    static void SortForWriting(const QString &origin, const QStringList &urls, QList<PageWrite> *writes);

    // The key's hash under which its row is kept (stable across versions and
    // machines: FNV-1a over the UTF-16 code units, then mixed).
    static qint64 PageHash(QStringView key);

    // Rows bound in one statement (SQLite), and rows per array statement
    // (PostgreSQL, where a statement may not name a row twice).
    static constexpr int RowsPerStatement = 100;
    static constexpr int RowsPerArray = 20000;
    // At most this many pages are looked up one by one; more are found in a
    // reading of all the site's rows.
    static constexpr int MostLookedUp = 2000;
    // At most this many rows a reading did not list are handed back with one
    // plan (SiteReading::unlisted).
    static constexpr qsizetype MostUnlisted = 100000;

    // Brings the rows of the first page table (keyed by the address itself)
    // into the keyed table: the step of the schema that makes it, inside the
    // migration's transaction.
    static bool MigrateToKeyedRows(QSqlDatabase &db, bool postgres, qint64 now, QString *errorText);

private:
    // The site's number: 0 when the record does not hold the site (and
    // create is false), -1 on an error.
    qint64 siteId(const QString &origin, bool create, QString *errorText);
    struct Batch;
    bool writeSqlite(qint64 site, const Batch &batch, qsizetype first, qsizetype end, QString *errorText);
    bool writePostgres(qint64 site, const Batch &batch, qsizetype first, qsizetype end, QString *errorText);

    QString m_connection;
    struct Statements;
    std::unique_ptr<Statements> m_statements;
};
