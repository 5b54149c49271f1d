#pragma once

#include <QSqlDatabase>
#include <QString>

// The record's database: an SQLite file on one machine, or PostgreSQL (a
// postgresql:// address) shared by several instances, with the same
// statements for both. It holds the submissions and their engines
// (SubmissionRecord) and the sites' pages (SitePageStore); RecordDatabase
// opens it and brings every table up to the current schema.
bool IsPostgresAddress(const QString &target);

// Opens a further connection of this thread, under connectionName, to the
// record at target (as RecordDatabase::Open takes it), set up as the first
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

class RecordDatabase
{
public:
    // Opens a connection of this thread under connectionName to the record
    // at target: an SQLite file (made readable by its owner only when new,
    // in WAL mode), or postgresql://[user[:password]@]host[:port]/database
    // [?host=<socket folder>&sslmode=..&connect_timeout=..&application_name=..].
    // The schema of every table is made or brought up to date
    // (schema_version), one instance at a time. False with the reason, and
    // no connection left, otherwise.
    static bool Open(const QString &target, const QString &connectionName, QString *errorText);
    // The schema version of the record on the connection (0 when unknown).
    static int SchemaVersion(const QString &connectionName);

private:
    static bool Migrate(QSqlDatabase &db, bool postgres, QString *errorText);
};
