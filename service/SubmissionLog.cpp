#include "SubmissionLog.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {
QAtomicInt connectionCounter;

// SQLite takes a null QString as NULL; the columns hold empty text instead.
QString Text(const QString &value)
{
    return value.isNull() ? QString(QLatin1String("")) : value;
}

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

SubmissionLog::SubmissionLog()
    : m_connection(QStringLiteral("quillomat-service-log-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

SubmissionLog::~SubmissionLog()
{
    close();
}

bool SubmissionLog::open(const QString &path, QString *errorText)
{
    close();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            if (errorText)
                *errorText = db.lastError().text();
        } else if (Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"), errorText)
                   && Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"), errorText)
                   && Exec(db, QStringLiteral("PRAGMA foreign_keys=ON"), errorText)
                   && Exec(db, QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS submissions ("
                          " id INTEGER PRIMARY KEY,"
                          " time TEXT NOT NULL,"
                          " client TEXT NOT NULL,"
                          " site TEXT NOT NULL,"
                          " email TEXT NOT NULL,"
                          " outcome TEXT NOT NULL,"
                          " timeout_ms INTEGER NOT NULL)"), errorText)
                   && Exec(db, QStringLiteral(
                          "CREATE TABLE IF NOT EXISTS engine_results ("
                          " submission_id INTEGER NOT NULL REFERENCES submissions(id),"
                          " engine TEXT NOT NULL,"
                          " channel TEXT NOT NULL,"
                          " status TEXT NOT NULL,"
                          " http_status INTEGER NOT NULL,"
                          " endpoint TEXT NOT NULL,"
                          " answer TEXT NOT NULL)"), errorText)
                   && Exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS submissions_site ON submissions(site)"), errorText)
                   && Exec(db, QStringLiteral("CREATE INDEX IF NOT EXISTS engine_results_submission ON engine_results(submission_id)"), errorText)) {
            return true;
        }
    }
    close();
    return false;
}

void SubmissionLog::close()
{
    if (QSqlDatabase::contains(m_connection)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool SubmissionLog::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

bool SubmissionLog::record(const Entry &entry, QString *errorText)
{
    if (!isOpen()) {
        if (errorText)
            *errorText = QStringLiteral("the database is not open");
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    auto fail = [&](const QSqlQuery &query) {
        if (errorText)
            *errorText = query.lastError().text();
        db.rollback();
        return false;
    };
    db.transaction();
    QSqlQuery submission(db);
    submission.prepare(QStringLiteral(
        "INSERT INTO submissions (time, client, site, email, outcome, timeout_ms) VALUES (?, ?, ?, ?, ?, ?)"));
    submission.addBindValue(entry.time.toUTC().toString(Qt::ISODateWithMs));
    submission.addBindValue(Text(entry.client));
    submission.addBindValue(Text(entry.site));
    submission.addBindValue(Text(entry.email));
    submission.addBindValue(Text(entry.outcome));
    submission.addBindValue(entry.timeoutMs);
    if (!submission.exec())
        return fail(submission);
    const QVariant id = submission.lastInsertId();
    if (!entry.results.isEmpty()) {
        QSqlQuery engine(db);
        engine.prepare(QStringLiteral(
            "INSERT INTO engine_results (submission_id, engine, channel, status, http_status, endpoint, answer)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const EngineResult &r : entry.results) {
            engine.addBindValue(id);
            engine.addBindValue(Text(r.wireName));
            engine.addBindValue(ChannelName(r.channel));
            engine.addBindValue(QString::fromLatin1(r.status));
            engine.addBindValue(r.httpStatus);
            engine.addBindValue(Text(r.endpoint));
            engine.addBindValue(Text(r.answer));
            if (!engine.exec())
                return fail(engine);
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
    query.prepare(QStringLiteral(
        "SELECT id, time, client, site, email, outcome, timeout_ms FROM submissions"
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
        engines.prepare(QStringLiteral(
            "SELECT engine, channel, status, http_status, endpoint, answer FROM engine_results"
            " WHERE submission_id = ? ORDER BY rowid"));
        engines.addBindValue(query.value(0));
        if (engines.exec()) {
            while (engines.next()) {
                EngineResult r;
                r.wireName = engines.value(0).toString();
                const QString channel = engines.value(1).toString();
                for (Channel c : {Channel::IndexNow, Channel::XmlRpc, Channel::WebSub, Channel::GetTemplate, Channel::None}) {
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
