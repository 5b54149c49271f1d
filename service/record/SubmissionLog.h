#pragma once

#include "SubmissionJob.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>

// The record of every submission, so that an operator can answer "what
// happened to my submission": one row per submission (time, client, site,
// e-mail, outcome) and one per engine (status, HTTP code, answer). In an
// SQLite file on one machine, or in PostgreSQL (a postgresql:// address)
// shared by several instances; the same statements for both. The schema is
// made or brought up to date on opening (schema_version). Values go in
// through bound parameters only.
bool IsPostgresAddress(const QString &target);

// Opens a further connection of this thread, under connectionName, to the
// record at target (as SubmissionLog::open takes it), set up as the log's own
// is; the schema is left as it stands. False with the reason otherwise.
bool OpenRecordConnection(const QString &target, const QString &connectionName, QString *errorText);

// Which file a path names now (device, inode and type); all zero when none.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    quint32 type = 0;
    bool operator==(const FileIdentity &) const = default;
};
FileIdentity FileIdentityOf(const QString &path);

class SubmissionLog
{
public:
    SubmissionLog();
    ~SubmissionLog();
    SubmissionLog(const SubmissionLog &) = delete;
    SubmissionLog &operator=(const SubmissionLog &) = delete;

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
    bool migrate(QSqlDatabase &db, QString *errorText);
    bool write(const QList<Entry> &entries, QString *errorText);

    QString m_connection;
    QString m_target;
    bool m_postgres = false;
    FileIdentity m_file; // the SQLite file opened
    // The statements of write(), prepared once per connection.
    struct Statements;
    std::unique_ptr<Statements> m_statements;
};
