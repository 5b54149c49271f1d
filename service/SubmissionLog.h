#pragma once

#include "SubmissionJob.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// The record of every submission in SQLite, so that an operator can answer
// "what happened to my submission": one row per submission (time, client,
// site, e-mail, outcome) and one per engine (status, HTTP code, answer).
// Values go in through bound parameters only.
class SubmissionLog
{
public:
    SubmissionLog();
    ~SubmissionLog();
    SubmissionLog(const SubmissionLog &) = delete;
    SubmissionLog &operator=(const SubmissionLog &) = delete;

    bool open(const QString &path, QString *errorText);
    void close();
    bool isOpen() const;

    struct Entry
    {
        QDateTime time;           // UTC
        QString client;
        QString site;
        QString email;
        QString outcome;          // "submitted", "refused: <why>", "rate-limited"
        int timeoutMs = 0;
        QList<EngineResult> results;
    };

    bool record(const Entry &entry, QString *errorText = nullptr);

    // Blanks the e-mail and client address of the submissions made before the
    // time; the site, the outcome and each engine's answer stay for the
    // statistics. Returns how many submissions were blanked, or -1.
    int forgetPersonalData(const QDateTime &before, QString *errorText = nullptr);

    // The entries for a site address or host (all of them for an empty text),
    // newest first (for operators and tests).
    QList<Entry> find(const QString &siteOrHost, int limit = 20) const;

private:
    QString m_connection;
};
