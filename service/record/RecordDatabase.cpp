#include "RecordDatabase.h"

#include "SitePageStore.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exec(QSqlDatabase &db, const QString &statement, QString *errorText)
{
    QSqlQuery query(db);
    if (query.exec(statement))
        return true;
    if (errorText)
        *errorText = query.lastError().text();
    return false;
}

} // namespace

FileIdentity FileIdentityOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino), quint32(info.st_mode & S_IFMT)};
}

bool IsPostgresAddress(const QString &target)
{
    return target.startsWith(QLatin1String("postgresql://")) || target.startsWith(QLatin1String("postgres://"));
}

namespace {

void CreatePrivateFile(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char(':')) || path.startsWith(QLatin1String("file:")))
        return;
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// The settings of a postgresql:// address that reach the driver: host
// (or a socket folder), port, user, password, database, and a few options.
// Option values are plain words, so that none can carry another option.
bool SetPostgresAddress(QSqlDatabase &db, const QString &target, QString *errorText)
{
    const QUrl url(target, QUrl::StrictMode);
    auto fail = [&](const QString &why) {
        if (errorText)
            *errorText = why;
        return false;
    };
    if (!url.isValid())
        return fail(QStringLiteral("the database address is not a valid postgresql:// address"));
    QString host = url.host();
    QStringList options;
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    static const QRegularExpression word(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    for (const auto &item : items) {
        if (item.first == QLatin1String("host")) {
            host = item.second; // a socket folder; the driver quotes it
        } else if (item.first == QLatin1String("sslmode") || item.first == QLatin1String("connect_timeout")
                   || item.first == QLatin1String("application_name")) {
            if (!word.match(item.second).hasMatch())
                return fail(QStringLiteral("the database option %1 must be a plain word").arg(item.first));
            options << item.first + QLatin1Char('=') + item.second;
        } else {
            return fail(QStringLiteral("the database address takes host, sslmode, connect_timeout and "
                                       "application_name, not %1")
                            .arg(item.first));
        }
    }
    QString name = url.path();
    if (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    if (name.isEmpty())
        return fail(QStringLiteral("the database address names no database"));
    if (!options.join(QLatin1Char(' ')).contains(QLatin1String("connect_timeout")))
        options << QStringLiteral("connect_timeout=5");
    // A server behind a broken network answers nothing, and the kernel would
    // wait many minutes for it: a statement whose bytes go unacknowledged for
    // 10 s fails instead, so that the record's thread can try again (and the
    // service can stop) in good time.
    options << QStringLiteral("tcp_user_timeout=10000");
    db.setHostName(host);
    if (url.port() > 0)
        db.setPort(url.port());
    db.setUserName(url.userName(QUrl::FullyDecoded));
    // The password, when the address has none, comes from the driver's own
    // places (PGPASSWORD, ~/.pgpass).
    if (!url.password().isEmpty())
        db.setPassword(url.password(QUrl::FullyDecoded));
    db.setDatabaseName(name);
    db.setConnectOptions(options.join(QLatin1Char(';')));
    return true;
}

} // namespace

bool OpenRecordConnection(const QString &target, const QString &connectionName, QString *errorText)
{
    const bool postgres = IsPostgresAddress(target);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    connectionName);
        if (!db.isValid()) {
            if (errorText)
                *errorText = QStringLiteral("the Qt SQL driver is not installed");
        } else if (postgres && !SetPostgresAddress(db, target, errorText)) {
            // the address says what is wrong
        } else {
            if (!postgres)
                db.setDatabaseName(target);
            if (!db.open()) {
                if (errorText)
                    *errorText = db.lastError().text();
            } else {
                ok = postgres ? Exec(db, QStringLiteral("SET client_min_messages TO warning"), errorText)
                              : Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), errorText)
                        && Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), errorText);
            }
        }
    }
    if (!ok)
        QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

bool RecordDatabase::Open(const QString &target, const QString &connectionName, QString *errorText)
{
    const bool postgres = IsPostgresAddress(target);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    connectionName);
        if (!db.isValid()) {
            if (errorText)
                *errorText = QStringLiteral("the Qt SQL driver for %1 is not installed")
                                 .arg(postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"));
        } else if (postgres && !SetPostgresAddress(db, target, errorText)) {
            // the address says what is wrong
        } else {
            if (!postgres) {
                db.setDatabaseName(target);
                // The record holds e-mail addresses: a new file is made
                // readable by its owner only, whatever the umask says (SQLite
                // gives its journal files the same mode).
                CreatePrivateFile(target);
            }
            if (!db.open()) {
                if (errorText)
                    *errorText = db.lastError().text();
            } else if ((postgres && Exec(db, QStringLiteral("SET client_min_messages TO warning"), errorText))
                       || (!postgres && Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), errorText)
                           && Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), errorText)
                           && Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), errorText))) {
                ok = Migrate(db, postgres, errorText);
            }
        }
    }
    if (!ok)
        QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

// The schema of every table, step by step; a database records the steps it
// has taken in schema_version. The steps are the same for SQLite and PostgreSQL but for
// the type of the submission number. A database from before the version
// table already holds step 1, which changes nothing there.
bool RecordDatabase::Migrate(QSqlDatabase &db, bool postgres, QString *errorText)
{
    const QString idColumn = postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                      : QStringLiteral("id INTEGER PRIMARY KEY");
    const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    const QList<QStringList> steps = {
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS submissions (") + idColumn
                + QStringLiteral(", time TEXT NOT NULL, client TEXT NOT NULL, site TEXT NOT NULL,"
                                 " email TEXT NOT NULL, outcome TEXT NOT NULL, timeout_ms INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS engine_results ("
                           " submission_id INTEGER NOT NULL REFERENCES submissions(id),"
                           " engine TEXT NOT NULL, channel TEXT NOT NULL, status TEXT NOT NULL,"
                           " http_status INTEGER NOT NULL, endpoint TEXT NOT NULL, answer TEXT NOT NULL)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS submissions_site ON submissions(site)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS engine_results_submission ON engine_results(submission_id)"),
        },
        // The engines of a submission in the order of the page, which
        // PostgreSQL does not keep by itself.
        {
            QStringLiteral("ALTER TABLE engine_results ADD COLUMN position INTEGER NOT NULL DEFAULT 0"),
        },
        // Each site's pages as IndexNow was told of them (SitePageStore):
        // the page's address after the site's origin, the lastmod read last,
        // when it was first recorded, last accepted and last refused, in
        // whole seconds since 1970 (0: never). SQLite keeps the rows in the
        // key's own tree (no rowid), so a page costs its address and a few
        // bytes.
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS sites (") + idColumn
                + QStringLiteral(", origin TEXT NOT NULL UNIQUE)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS site_pages (site_id %1 NOT NULL REFERENCES sites(id),"
                           " page TEXT NOT NULL, lastmod %1 NOT NULL, first_seen %1 NOT NULL,"
                           " accepted %1 NOT NULL, refused %1 NOT NULL, PRIMARY KEY (site_id, page))%2")
                .arg(postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER"),
                     postgres ? QString() : QStringLiteral(" WITHOUT ROWID")),
        },
        // The pages keyed by a hash of their address, with the address
        // beside it (an index of addresses would refuse a long one), and
        // when each was last listed in the site's sitemaps, for the
        // retention: SitePageStore::MigrateToKeyedRows moves the rows.
        {},
        // Each submission's page list, kept for its submitter a few days
        // (PageOutcomeStore): found by the SHA-256 of its token, its rows in
        // the order the list has them.
        {
            QStringLiteral("CREATE TABLE IF NOT EXISTS page_reports (token_hash TEXT NOT NULL PRIMARY KEY,"
                           " site TEXT NOT NULL, created %1 NOT NULL, expires %1 NOT NULL, complete INTEGER NOT NULL)")
                .arg(postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER")),
            QStringLiteral("CREATE INDEX IF NOT EXISTS page_reports_expires ON page_reports(expires)"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS page_outcomes (token_hash TEXT NOT NULL, row_number %1 NOT NULL,"
                           " url TEXT NOT NULL, outcome TEXT NOT NULL, reason TEXT NOT NULL, detail TEXT NOT NULL,"
                           " lastmod %1 NOT NULL, PRIMARY KEY (token_hash, row_number))%2")
                .arg(postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER"),
                     postgres ? QString() : QStringLiteral(" WITHOUT ROWID")),
        },
        // What the last check of each page found (SitePageStore): when it
        // was made, its verdict, whether the page waits to be announced for
        // it, the validators it read (percent-encoded bytes) and the 64-bit
        // hash of what it read (kept bit for bit as a signed number); and how
        // many complete readings in a row did not list the page. The rows
        // kept so far read as never checked, none missed. The checked rows
        // of a site are found in an index of their own that holds no
        // unchecked row (so writing those costs nothing more). Each site
        // keeps when its last submission (not the checks after its reply)
        // ended.
        {
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN checked %1 NOT NULL DEFAULT 0").arg(integer),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN verdict INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN pending INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN etag TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN last_modified TEXT NOT NULL DEFAULT ''"),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN content_hash %1 NOT NULL DEFAULT 0").arg(integer),
            QStringLiteral("ALTER TABLE site_pages ADD COLUMN missed INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS site_pages_checked ON site_pages(site_id, checked, verdict,"
                           " accepted) WHERE checked > 0"),
            QStringLiteral("ALTER TABLE sites ADD COLUMN last_submission %1 NOT NULL DEFAULT 0").arg(integer),
        },
    };
    constexpr int KeyedPagesStep = 3;
    // One instance at a time: instances starting together wait for each other.
    if (!Exec(db, postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), errorText))
        return false;
    auto fail = [&] {
        Exec(db, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    };
    if (postgres && !Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(7413020117)"), errorText))
        return fail();
    if (!Exec(db, QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"), errorText))
        return fail();
    QSqlQuery current(db);
    if (!current.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !current.next()) {
        if (errorText)
            *errorText = current.lastError().text();
        return fail();
    }
    const int version = current.value(0).toInt();
    current.finish();
    if (version > steps.size()) {
        if (errorText)
            *errorText = QStringLiteral("the database has schema version %1; this service knows %2 at most")
                             .arg(version)
                             .arg(steps.size());
        return fail();
    }
    for (int step = version; step < steps.size(); ++step) {
        for (const QString &statement : steps.at(step)) {
            if (!Exec(db, statement, errorText))
                return fail();
        }
        if (step == KeyedPagesStep
            && !SitePageStore::MigrateToKeyedRows(db, postgres, QDateTime::currentSecsSinceEpoch(), errorText))
            return fail();
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        mark.addBindValue(step + 1);
        if (!mark.exec()) {
            if (errorText)
                *errorText = mark.lastError().text();
            return fail();
        }
    }
    if (!Exec(db, QStringLiteral("COMMIT"), errorText))
        return fail();
    return true;
}

int RecordDatabase::SchemaVersion(const QString &connectionName)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}
