#pragma once

#include "DuePages.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// Where a submission finds what the record kept of a site's pages and leaves
// what became of them. The record does the work away from the event loop, as
// a large site has many pages; each answer comes on the thread of the context
// given, and not at all once that object is gone.
class PageLedger
{
public:
    struct Plan
    {
        bool ok = false;
        QString problem; // why the record could not be read (for the service's log)
        DuePlan plan;
    };
    using PlanDone = std::function<void(const Plan &)>;
    using StoreDone = std::function<void(bool ok, const QString &problem)>;

    virtual ~PageLedger() = default;

    // The pages due among urls (lastmods[i] for urls[i], 0 = none) under the
    // rule, whose firstSubmission the record decides: true when it holds no
    // page of the site.
    virtual void plan(const QString &origin, const QStringList &urls, const QList<qint64> &lastmods,
                      const DueRule &rule, QObject *context, PlanDone done) = 0;
    // Writes the rows after the submission (see SitePageStore::write).
    virtual void store(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
                       QObject *context, StoreDone done) = 0;
};
