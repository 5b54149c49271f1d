#include "SubmissionRecord.h"

#include "RecordDatabase.h"

#include <QAtomicInt>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
QAtomicInt connectionCounter;

// SQLite takes a null QString as NULL; the columns hold empty text instead.
QString Text(const QString &value) { return value.isNull() ? QString(QLatin1String("")) : value; }
} // namespace

// A submission is written with the same few statements every time: they are
// prepared once per connection and kept, as preparing them again for every
// submission cost more than the writing itself (the engines' statement has
// eight parameters a row) and, on PostgreSQL, a trip to the server each.
struct SubmissionRecord::Statements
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

SubmissionRecord::SubmissionRecord()
    : m_connection(QStringLiteral("quillomat-service-record-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
}

SubmissionRecord::~SubmissionRecord() { close(); }

bool SubmissionRecord::open(const QString &target, QString *errorText)
{
    close();
    m_target = target;
    m_postgres = IsPostgresAddress(target);
    if (!RecordDatabase::Open(target, m_connection, errorText)) {
        close();
        return false;
    }
    if (!m_postgres)
        m_file = FileIdentityOf(target);
    return true;
}

int SubmissionRecord::schemaVersion() const { return isOpen() ? RecordDatabase::SchemaVersion(m_connection) : 0; }

bool SubmissionRecord::check(QString *problem)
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

void SubmissionRecord::close()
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

bool SubmissionRecord::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && QSqlDatabase::database(m_connection, false).isOpen();
}

bool SubmissionRecord::record(const Entry &entry, QString *errorText)
{
    return record(QList<Entry> {entry}, errorText);
}

bool SubmissionRecord::record(const QList<Entry> &entries, QString *errorText)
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

bool SubmissionRecord::write(const QList<Entry> &entries, QString *errorText)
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

int SubmissionRecord::forgetPersonalData(const QDateTime &before, QString *errorText)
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

QList<SubmissionRecord::Entry> SubmissionRecord::find(const QString &siteOrHost, int limit) const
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
