#pragma once

#include "EngineResult.h"
#include "RecordDatabase.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>

// The record of every submission, so that an operator can answer "what
// happened to my submission": one row per submission (time, client, site,
// e-mail, outcome) and one per engine (status, HTTP code, answer), in the
// record's database (RecordDatabase: an SQLite file or PostgreSQL, the
// schema brought up to date on opening). Values go in through bound
// parameters only.
class SubmissionRecord
{
public:
    SubmissionRecord();
    ~SubmissionRecord();
    SubmissionRecord(const SubmissionRecord &) = delete;
    SubmissionRecord &operator=(const SubmissionRecord &) = delete;

    // An SQLite file, or postgresql://[user[:password]@]host[:port]/database
    // [?host=<socket folder>&sslmode=..&connect_timeout=..&application_name=..].
    bool open(const QString &target, QString *errorText);
    void close();
    bool isOpen() const;
    bool isPostgres() const { return m_postgres; }
    // The file or address it was opened on.
    QString target() const { return m_target; }
    int schemaVersion() const;
    // Whether the database answers; a lost connection is made again, and an
    // SQLite file removed or replaced is opened anew (the health check).
    bool check(QString *problem = nullptr);

    struct Entry
    {
        QDateTime time; // UTC
        QString client;
        QString site;
        QString email;
        QString outcome; // "submitted", "refused: <why>", "rate-limited"
        int timeoutMs = 0;
        QList<EngineResult> results;
    };

    bool record(const Entry &entry, QString *errorText = nullptr);
    // Several entries in one transaction: all of them or none.
    bool record(const QList<Entry> &entries, QString *errorText = nullptr);

    // Blanks the e-mail and client address of the submissions made before the
    // time; the site, the outcome and each engine's answer stay for the
    // statistics. Returns how many submissions were blanked, or -1.
    int forgetPersonalData(const QDateTime &before, QString *errorText = nullptr);

    // The entries for a site address or host (all of them for an empty text),
    // newest first (for operators and tests).
    QList<Entry> find(const QString &siteOrHost, int limit = 20) const;

private:
    bool write(const QList<Entry> &entries, QString *errorText);

    QString m_connection;
    QString m_target;
    bool m_postgres = false;
    FileIdentity m_file; // the SQLite file opened
    // The statements of write(), prepared once per connection.
    struct Statements;
    std::unique_ptr<Statements> m_statements;
};
