#pragma once

#include "PageLedger.h"

#include <QObject>
#include <QThread>

class PageRecordWorker;

// The record of the sites' pages on a thread of its own with its own
// connection to the record (the SQLite file or the PostgreSQL database the
// submission log uses), so that reading or writing a million pages never
// holds up the event loop. Requests are done one after the other in the
// order they were made: a submission's writes are in before the next one's
// reading starts. The connection is made on first use and again after it
// failed.
class PageRecord : public QObject, public PageLedger
{
    Q_OBJECT

public:
    explicit PageRecord(const QString &target, QObject *parent = nullptr);
    // Finishes the requests made so far, then stops the thread.
    ~PageRecord() override;

    void plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods, const DueRule &rule,
              QObject *context, PlanDone done) override;
    void store(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
               QObject *context, StoreDone done) override;

Q_SIGNALS:
    // A store is done (on the owner's thread), whoever asked for it.
    void stored(bool ok, const QString &problem);

private:
    QThread m_thread;
    PageRecordWorker *m_worker = nullptr;
};
