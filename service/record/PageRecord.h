#pragma once

#include "PageLedger.h"
#include "wire/PageList.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <deque>
#include <memory>

class PageRecordReader;
class PageRecordWriter;

// The record of the sites' pages on two threads of its own, each with its
// own connection to the record (the SQLite file, in WAL mode, or the
// PostgreSQL database the submission record uses): one reads the plans, one
// writes the rows. So reading a site's rows never waits behind another
// site's store, and neither holds up the event loop. The writer takes the
// sites in turn, a transaction of at most RowsPerTransaction rows each time,
// so that a million rows of one site hold up another site's few rows by one
// transaction at most (the first store of a site's first submission is one
// transaction whatever its length: see Turn). A site has one submission at a time (see PageLedger).
// Once a day, and at the start, the rows of pages not listed in their site's
// sitemaps for retentionDays are removed.
//
// A plan also answers the checks the site's rows say were made in the last
// 24 hours (taken from the rule's checksLeft), and, unless it is a background
// one, what the checks after the site's last submission found; a complete
// reading's plan hands back the site's rows the reading did not list, at
// most SitePageStore::MostUnlisted of them (those missed by the fewest
// readings first: the rest come back with later readings). Such a plan
// reads all the site's rows, however few pages the reading listed. The
// release of a turn whose plan was not a background one marks the site's
// last submission as ended then, after the turn's stores. Connections are made on first use
// and again after they failed.
class PageRecord : public QObject, public PageLedger
{
    Q_OBJECT

public:
    struct Settings
    {
        QString target;         // as SubmissionRecord::open takes it
        int retentionDays = 90; // page-retention-days
        int stopSeconds = 20;   // stop-seconds: the most the stop waits for queued rows
        int reportDays = 7;     // page-report-days: how long a submission's page list is kept; 0 = none
    };

    explicit PageRecord(const Settings &settings, QObject *parent = nullptr);
    explicit PageRecord(const QString &target, QObject *parent = nullptr);
    // Finishes the transaction being written and writes what is queued for at
    // most stopSeconds; what is left is given up and logged. Plans not yet
    // answered are dropped.
    ~PageRecord() override;

    quint64 plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods, const DueRule &rule,
                 const QDeadlineTimer &deadline, QObject *context, PlanDone done) override;
    using PageLedger::store;
    void store(quint64 turn, const QList<PageWrite> &writes, const QList<PageCheckState> &checks, qint64 now,
               QObject *context, StoreDone done) override;
    void release(quint64 turn) override;
    bool keepOutcomes(const PageOutcomes &outcomes, QObject *context, StoreDone done) override;

    // Up to limit rows of the page list whose token hashes to tokenHash,
    // after the row afterRow (-1: from the first), read on the reading
    // thread; done comes on the context's thread: ok false when the record
    // could not be read, found false when no such list answers (unknown,
    // incomplete or expired).
    using OutcomesRead = std::function<void(bool ok, bool found, const QList<Wire::PageRow> &rows)>;
    void readOutcomes(const QByteArray &tokenHash, qint64 afterRow, int limit, QObject *context, OutcomesRead done);
    int reportDays() const { return m_settings.reportDays; }

    // Removes the rows of pages not listed since the time (also done daily).
    void removeUnlisted(qint64 before);
    // Removes the page lists expired at the time (also done daily).
    void removeExpiredOutcomes(qint64 now);

    static constexpr qsizetype RowsPerTransaction = 50000;
    // A page's listing is renewed when its row says it was last listed longer
    // ago than this (at most half the retention).
    static constexpr qint64 ListingRenewalSeconds = 7 * 86400;

Q_SIGNALS:
    // A submission's stores are all done (on the owner's thread), whoever
    // asked for them: ok unless one of them failed.
    void stored(bool ok, const QString &problem);

private:
    friend class PageRecordWriter;
    friend class PageRecordReader;
    struct PendingPlan;
    struct Turn;
    struct Site;
    void dispatch(const std::shared_ptr<PendingPlan> &plan);
    void planned(quint64 turn, bool firstSubmission, const QStringList &unlisted);
    void turnDone(quint64 turn, bool ok, const QString &problem);

    Settings m_settings;
    QThread m_readerThread;
    QThread m_writerThread;
    PageRecordReader *m_reader = nullptr;
    PageRecordWriter *m_writer = nullptr;
    QHash<quint64, std::shared_ptr<Turn>> m_turns;
    QHash<QString, std::shared_ptr<Site>> m_sites;
    quint64 m_lastTurn = 0;
    QTimer m_daily;
};
