#pragma once

#include "DuePages.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <functional>

// A page list's token: 128 bits from the system's strong source, in
// lowercase hex; and the SHA-256 (in hex) it is kept under.
inline QByteArray NewPageListToken()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex();
}
inline QByteArray PageListTokenHash(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

// What became of each page of one submission, kept for its submitter for a
// while (the page list): row i is urls[i], with lastmods[i] (s since 1970,
// 0 = none) and the outcome kinds[kindOf[i]]. The pages share a few kinds,
// so that a million pages cost their addresses and a byte or two each.
struct PageOutcomes
{
    struct Kind
    {
        QByteArray outcome; // a Wire::PageOutcome word
        QByteArray reason;  // a Wire::PageReason word, or the endpoint's status word
        QString detail;
    };
    QByteArray tokenHash; // SHA-256 of the token, in hex: the token itself is never kept
    QString site;
    qint64 decided = 0; // when the outcomes were decided (s since 1970)
    qint64 expires = 0; // when they are removed (s since 1970)
    QStringList urls;
    QList<qint64> lastmods;
    QList<quint16> kindOf;
    QList<Kind> kinds;
};

// Where a submission finds what the record kept of a site's pages and leaves
// what became of them. The record does the work away from the event loop, as
// a large site has many pages; each answer comes on the thread of the context
// given, and not at all once that object is gone.
//
// A plan takes the site's turn: while one submission of a site holds it, the
// plan of another waits (within its deadline) until the first gives the turn
// back and all it stored is in the record, and then reads what it stored. So
// two overlapping submissions of a site never send a page twice.
class PageLedger
{
public:
    struct Plan
    {
        bool ok = false;
        QString problem; // why the record could not be read (for the service's log)
        DuePlan plan;
        // With a complete reading: the pages the record holds that the
        // reading did not list, with what it holds of each (their missed
        // count as it was before this reading). The turn's pages go on with
        // them: unlisted[k] is page urls.size() + k for store(). A record
        // may hand back a bounded number at once (the rest come with later
        // readings): the page record hands back at most 100,000.
        QStringList unlisted;
        QList<PageHistory> unlistedHistories;
        // Checks of the site's pages made in the last 24 hours (the rows'
        // checked), already taken from the rule's checksLeft in the plan.
        qint64 checksToday = 0;
        // What the checks after the site's last submission found (not for
        // a background plan).
        ChecksSince since;
    };
    using PlanDone = std::function<void(const Plan &)>;
    using StoreDone = std::function<void(bool ok, const QString &problem)>;

    virtual ~PageLedger() = default;

    // The pages due among urls (lastmods[i] for urls[i], 0 = none) under the
    // rule, whose firstSubmission the record decides: true when it holds no
    // page of the site. A plan that cannot be answered before the deadline
    // is given up (answered not ok). Returns the turn, which the caller gives
    // back with release() once, whatever became of the plan.
    virtual quint64 plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods,
                         const DueRule &rule, const QDeadlineTimer &deadline, QObject *context, PlanDone done) = 0;
    // Writes rows of the pages of the turn's plan (see SitePageStore::write),
    // in the order asked; checks[write.check] is the check state of a write
    // that has one.
    virtual void store(quint64 turn, const QList<PageWrite> &writes, const QList<PageCheckState> &checks, qint64 now,
                       QObject *context, StoreDone done) = 0;
    void store(quint64 turn, const QList<PageWrite> &writes, qint64 now, QObject *context, StoreDone done)
    {
        store(turn, writes, {}, now, context, done);
    }
    // The submission is over: once what it stored is written, the site's next
    // submission may plan. Unless the turn's plan was a background one, the
    // site's row keeps the time as its last submission's end (ChecksSince).
    virtual void release(quint64 turn) = 0;
    // Keeps a submission's page outcomes until outcomes.expires; done comes
    // once they are all written. False (and no call of done) when this
    // ledger keeps none.
    virtual bool keepOutcomes(const PageOutcomes &outcomes, QObject *context, StoreDone done)
    {
        Q_UNUSED(outcomes);
        Q_UNUSED(context);
        Q_UNUSED(done);
        return false;
    }
};
