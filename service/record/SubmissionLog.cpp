#include "SubmissionLog.h"

#include "SitePageStore.h"

#include <QAtomicInt>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QAtomicInt connectionCounter;

// SQLite takes a null QString as NULL; the columns hold empty text instead.
QString Text(const QString &value) { return value.isNull() ? QString(QLatin1String("")) : value; }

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

// A submission is written with the same few statements every time: they are
// prepared once per connection and kept, as preparing them again for every
// submission cost more than the writing itself (the engines' statement has
// eight parameters a row) and, on PostgreSQL, a trip to the server each.
struct SubmissionLog::Statements
{
    // The insert of a submission's engines, all rows in one statement: one
    // trip to a database server, not forty. One per row count (the engines a
    // submission names), at most MaxKept of them. The values are bound by
    // the names kept with it, which costs far less per value than binding by
    // position (the driver names each position anew for every value).
    static constexpr qsizetype MaxKept = 64;
    static constexpr qsizetype Columns = 7; // bound per row: all but the position
    struct Engines
    {
        qsizetype rows = 0;
        std::unique_ptr<QSqlQuery> query;
        QStringList names; // Columns per row, in the order of the statement
    };

    explicit Statements(const QSqlDatabase &database)
        : db(database)
    {
    }

    // The prepared statement, or null (errorText says why).
    std::unique_ptr<QSqlQuery> prepare(const QString &statement, QString *errorText) const
    {
        auto query = std::make_unique<QSqlQuery>(db);
        if (!query->prepare(statement)) {
            if (errorText)
                *errorText = query->lastError().text();
            return nullptr;
        }
        return query;
    }

    QSqlQuery *submission(QString *errorText)
    {
        if (!m_submission) {
            m_submission = prepare(QStringLiteral("INSERT INTO submissions (time, client, site, email, outcome, "
                                                  "timeout_ms) VALUES (?, ?, ?, ?, ?, ?) RETURNING id"),
                                   errorText);
        }
        return m_submission.get();
    }

    const Engines *engines(qsizetype rows, QString *errorText)
    {
        const auto it = std::find_if(m_engines.cbegin(), m_engines.cend(),
                                     [rows](const Engines &kept) { return kept.rows == rows; });
        if (it != m_engines.cend())
            return &*it;
        Engines kept;
        kept.rows = rows;
        kept.names.reserve(rows * Columns);
        QString statement = QStringLiteral("INSERT INTO engine_results (submission_id, position, engine, channel, "
                                           "status, http_status, endpoint, answer) VALUES ");
        // A row's position is the statement's own number, written in it;
        // the placeholders are the statement's own names.
        for (qsizetype i = 0; i < rows; ++i) {
            const QString n = QString::number(i);
            for (const char *column : {":s", ":e", ":c", ":t", ":h", ":p", ":a"})
                kept.names.append(QLatin1String(column) + n);
            statement += i == 0 ? QLatin1String("(") : QLatin1String(", (");
            statement += kept.names.at(i * Columns);
            statement += QLatin1String(", ") + n;
            for (qsizetype c = 1; c < Columns; ++c)
                statement += QLatin1String(", ") + kept.names.at(i * Columns + c);
            statement += QLatin1Char(')');
        }
        kept.query = prepare(statement, errorText);
        if (!kept.query)
            return nullptr;
        if (m_engines.size() >= MaxKept)
            m_engines.erase(m_engines.begin());
        m_engines.push_back(std::move(kept));
        return &m_engines.back();
    }

    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> m_submission;
    std::vector<Engines> m_engines;
};

SubmissionLog::SubmissionLog()
    : m_connection(QStringLiteral("quillomat-service-log-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

SubmissionLog::~SubmissionLog() { close(); }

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

bool SubmissionLog::open(const QString &target, QString *errorText)
{
    close();
    m_target = target;
    m_postgres = IsPostgresAddress(target);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"),
                                                    m_connection);
        if (!db.isValid()) {
            if (errorText)
                *errorText = QStringLiteral("the Qt SQL driver for %1 is not installed")
                                 .arg(m_postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite"));
        } else if (m_postgres && !SetPostgresAddress(db, target, errorText)) {
            // the address says what is wrong
        } else {
            if (!m_postgres) {
                db.setDatabaseName(target);
                // The record holds e-mail addresses: a new file is made
                // readable by its owner only, whatever the umask says (SQLite
                // gives its journal files the same mode).
                CreatePrivateFile(target);
            }
            if (!db.open()) {
                if (errorText)
                    *errorText = db.lastError().text();
            } else if ((m_postgres && Exec(db, QStringLiteral("SET client_min_messages TO warning"), errorText))
                       || (!m_postgres && Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), errorText)
                           && Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), errorText)
                           && Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), errorText))) {
                ok = migrate(db, errorText);
            }
        }
    }
    if (!ok)
        close();
    else if (!m_postgres)
        m_file = FileIdentityOf(target);
    return ok;
}

// The schema, step by step; a database records the steps it has taken in
// schema_version. The steps are the same for SQLite and PostgreSQL but for
// the type of the submission number. A database from before the version
// table already holds step 1, which changes nothing there.
bool SubmissionLog::migrate(QSqlDatabase &db, QString *errorText)
{
    const QString idColumn = m_postgres ? QStringLiteral("id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY")
                                        : QStringLiteral("id INTEGER PRIMARY KEY");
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
                .arg(m_postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER"),
                     m_postgres ? QString() : QStringLiteral(" WITHOUT ROWID")),
        },
        // The pages keyed by a hash of their address, with the address
        // beside it (an index of addresses would refuse a long one), and
        // when each was last listed in the site's sitemaps, for the
        // retention: SitePageStore::MigrateToKeyedRows moves the rows.
        {},
    };
    constexpr int KeyedPagesStep = 3;
    // One instance at a time: instances starting together wait for each other.
    if (!Exec(db, m_postgres ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"), errorText))
        return false;
    auto fail = [&] {
        Exec(db, QStringLiteral("ROLLBACK"), nullptr);
        return false;
    };
    if (m_postgres && !Exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(7413020117)"), errorText))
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
            && !SitePageStore::MigrateToKeyedRows(db, m_postgres, QDateTime::currentSecsSinceEpoch(), errorText))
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

int SubmissionLog::schemaVersion() const
{
    if (!isOpen())
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_version")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

bool SubmissionLog::check(QString *problem)
{
    // A file removed or replaced under the service: what is written to the
    // old one is lost, so the check fails and the file is opened anew.
    if (isOpen() && !m_postgres && FileIdentityOf(m_target) != m_file) {
        if (problem)
            *problem = QStringLiteral("the record file was removed or replaced");
        close();
    }
    if (isOpen()) {
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        if (query.exec(QStringLiteral("SELECT 1")) && query.next())
            return true;
        if (problem)
            *problem = query.lastError().text();
    }
    if (m_target.isEmpty())
        return false;
    // A server that went away and came back: a new connection.
    const QString target = m_target;
    return open(target, problem);
}

void SubmissionLog::close()
{
    m_statements.reset();
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool SubmissionLog::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

bool SubmissionLog::record(const Entry &entry, QString *errorText) { return record(QList<Entry> {entry}, errorText); }

bool SubmissionLog::record(const QList<Entry> &entries, QString *errorText)
{
    if (entries.isEmpty())
        return true;
    if (!isOpen()) {
        if (errorText)
            *errorText = QStringLiteral("the database is not open");
        return false;
    }
    if (write(entries, errorText))
        return true;
    // A database server that closed the connection (a restart, a fail-over):
    // once more on a new one.
    if (m_postgres) {
        bool alive = false;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            QSqlQuery probe(db);
            alive = db.isOpen() && probe.exec(QStringLiteral("SELECT 1"));
        }
        QString ignored;
        if (!alive && open(QString(m_target), &ignored))
            return write(entries, errorText);
    }
    return false;
}

bool SubmissionLog::write(const QList<Entry> &entries, QString *errorText)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    // The statements stay prepared for the next submission; finish() leaves
    // them ready for it.
    auto fail = [&](QSqlQuery &query) {
        if (errorText)
            *errorText = query.lastError().text();
        query.finish();
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        if (errorText)
            *errorText = db.lastError().text();
        return false;
    }
    QSqlQuery *submission = m_statements->submission(errorText);
    if (!submission) {
        db.rollback();
        return false;
    }
    for (const Entry &entry : entries) {
        submission->addBindValue(entry.time.toUTC().toString(Qt::ISODateWithMs));
        submission->addBindValue(Text(entry.client));
        submission->addBindValue(Text(entry.site));
        submission->addBindValue(Text(entry.email));
        submission->addBindValue(Text(entry.outcome));
        submission->addBindValue(entry.timeoutMs);
        if (!submission->exec() || !submission->next())
            return fail(*submission);
        const QVariant id = submission->value(0);
        submission->finish();
        if (!entry.results.isEmpty()) {
            const Statements::Engines *kept = m_statements->engines(entry.results.size(), errorText);
            if (!kept) {
                db.rollback();
                return false;
            }
            QSqlQuery *engines = kept->query.get();
            const QString *name = kept->names.constData();
            for (const EngineResult &r : entry.results) {
                engines->bindValue(*name++, id);
                engines->bindValue(*name++, Text(r.wireName));
                engines->bindValue(*name++, ChannelName(r.channel));
                engines->bindValue(*name++, QString::fromLatin1(r.status));
                engines->bindValue(*name++, r.httpStatus);
                engines->bindValue(*name++, Text(r.endpoint));
                engines->bindValue(*name++, Text(r.answer));
            }
            if (!engines->exec())
                return fail(*engines);
            engines->finish();
        }
    }
    if (!db.commit()) {
        if (errorText)
            *errorText = db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

int SubmissionLog::forgetPersonalData(const QDateTime &before, QString *errorText)
{
    if (!isOpen()) {
        if (errorText)
            *errorText = QStringLiteral("the database is not open");
        return -1;
    }
    // Times are kept as UTC ISO text of one fixed form, so they compare as text.
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(
        "UPDATE submissions SET email = '', client = '' WHERE time < ? AND (email <> '' OR client <> '')"));
    query.addBindValue(before.toUTC().toString(Qt::ISODateWithMs));
    if (!query.exec()) {
        if (errorText)
            *errorText = query.lastError().text();
        return -1;
    }
    return query.numRowsAffected();
}

QList<SubmissionLog::Entry> SubmissionLog::find(const QString &siteOrHost, int limit) const
{
    QList<Entry> entries;
    if (!isOpen())
        return entries;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    // A host matches the site addresses on it: http://host/..., https://host:port/...
    query.prepare(QStringLiteral("SELECT id, time, client, site, email, outcome, timeout_ms FROM submissions"
                                 " WHERE ? = '' OR site = ? OR site LIKE ? ESCAPE '\\' OR site LIKE ? ESCAPE '\\'"
                                 " ORDER BY id DESC LIMIT ?"));
    QString escaped = siteOrHost;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('%'), QStringLiteral("\\%"))
        .replace(QLatin1Char('_'), QStringLiteral("\\_"));
    query.addBindValue(Text(siteOrHost));
    query.addBindValue(Text(siteOrHost));
    query.addBindValue(QStringLiteral("http://") + escaped + QStringLiteral("/%"));
    query.addBindValue(QStringLiteral("https://") + escaped + QStringLiteral("/%"));
    query.addBindValue(limit);
    if (!query.exec())
        return entries;
    while (query.next()) {
        Entry e;
        e.time = QDateTime::fromString(query.value(1).toString(), Qt::ISODateWithMs);
        e.client = query.value(2).toString();
        e.site = query.value(3).toString();
        e.email = query.value(4).toString();
        e.outcome = query.value(5).toString();
        e.timeoutMs = query.value(6).toInt();
        QSqlQuery engines(db);
        engines.prepare(
            QStringLiteral("SELECT engine, channel, status, http_status, endpoint, answer FROM engine_results"
                           " WHERE submission_id = ? ORDER BY position"));
        engines.addBindValue(query.value(0));
        if (engines.exec()) {
            while (engines.next()) {
                EngineResult r;
                r.wireName = engines.value(0).toString();
                const QString channel = engines.value(1).toString();
                for (Channel c :
                     {Channel::IndexNow, Channel::XmlRpc, Channel::WebSub, Channel::GetTemplate, Channel::None}) {
                    if (ChannelName(c) == channel)
                        r.channel = c;
                }
                r.status = engines.value(2).toString().toLatin1();
                r.httpStatus = engines.value(3).toInt();
                r.endpoint = engines.value(4).toString();
                r.answer = engines.value(5).toString();
                e.results.append(r);
            }
        }
        entries.append(e);
    }
    return entries;
}
