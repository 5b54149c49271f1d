/*
 * Keeps the page lists of submissions in the tables page_reports and page_outcomes, and prints a
 * site's site_pages rows as CSV or JSON lines. A list comes in through write, slice after slice
 * with a rising from; its entry starts with complete = 0 and gets 1 together with the last slice,
 * and read answers for complete, unexpired entries. The export shares no state with that:
 * ExportSitePages opens its own connection and lets SitePageExport walk the site's rows by key,
 * where open must succeed before next, as it sets the site id and restarts the cursor.
 */
#include "PageOutcomeStore.h"

#include "DuePages.h"
#include "RecordDatabase.h"

#include <QAtomicInt>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Returns false so that a caller can pass the failure on in one statement; errorText may be null.
bool Fail(const QSqlQuery &query, QString *errorText)
{
    if (errorText)
        *errorText = query.lastError().text();
    return false;
}

// Zero or less stands for no time and gives an empty text; 86400 gives 1970-01-02T00:00:00Z.
QString IsoTime(qint64 seconds)
{
    if (seconds <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// A text as it is bound: never null, which the database would take for NULL.
QString Text(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

} // namespace

// Keeps the name, not a connection handle: each call looks the connection up again, so its owner
// may close and reopen it under the same name between calls.
PageOutcomeStore::PageOutcomeStore(const QString &connectionName)
    : m_connection(connectionName)
{
}

bool PageOutcomeStore::write(const PageOutcomes &outcomes, qsizetype from, qsizetype count, QString *errorText)
{
    // The false keeps Qt from opening a closed connection here; whoever calls must have opened it
    // on this thread.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The last slice may be short: with 250 urls, from 200 and count 100, end is 250. An empty
    // list gets its entry and is marked complete in the same call.
    const qsizetype end = qMin(outcomes.urls.size(), from + count);
    if (!db.transaction()) {
        if (errorText)
            *errorText = db.lastError().text();
        return false;
    }
    // Undoes this slice alone. Slices committed earlier stay, but with complete still 0 read does
    // not find them, and removeExpired takes them once the entry expires.
    auto rollback = [&](const QSqlQuery &query) {
        Fail(query, errorText);
        db.rollback();
        return false;
    };
    if (from == 0) {
        QSqlQuery report(db);
        report.prepare(QStringLiteral("INSERT INTO page_reports (token_hash, site, created, expires, complete)"
                                      " VALUES (?, ?, ?, ?, 0)"));
        report.addBindValue(QString::fromLatin1(outcomes.tokenHash));
        report.addBindValue(Text(outcomes.site));
        report.addBindValue(outcomes.decided);
        report.addBindValue(outcomes.expires);
        if (!report.exec())
            return rollback(report);
    }
    QSqlQuery full(db);
    qsizetype preparedFor = -1;
    for (qsizetype first = from; first < end; first += RowsPerStatement) {
        const qsizetype rows = qMin<qsizetype>(RowsPerStatement, end - first);
        // The statement is prepared again only when the number of rows changes: 250 rows go as
        // 100, 100 and 50, with two prepares. A full batch binds 700 values, so raising
        // RowsPerStatement can run into the database's limit on parameters.
        if (rows != preparedFor) {
            QString statement = QStringLiteral("INSERT INTO page_outcomes (token_hash, row_number, url, outcome, "
                                               "reason, detail, lastmod) VALUES ");
            for (qsizetype r = 0; r < rows; ++r)
                statement += r == 0 ? QStringLiteral("(?, ?, ?, ?, ?, ?, ?)")
                                    : QStringLiteral(", (?, ?, ?, ?, ?, ?, ?)");
            if (!full.prepare(statement))
                return rollback(full);
            preparedFor = rows;
        }
        // Counts the placeholders through the whole batch, seven to a row, so the third row starts
        // at 14. The binds below must keep the order of the column list above.
        int place = 0;
        for (qsizetype i = first; i < first + rows; ++i) {
            // Rows with the same verdict can share one kind; kindOf needs a valid index for each
            // url.
            const PageOutcomes::Kind &kind = outcomes.kinds.at(outcomes.kindOf.at(i));
            full.bindValue(place++, QString::fromLatin1(outcomes.tokenHash));
            // The index in the whole list, not in the slice, so that read can go on after a row
            // across slices.
            full.bindValue(place++, qint64(i));
            full.bindValue(place++, Text(outcomes.urls.at(i)));
            full.bindValue(place++, Text(QString::fromUtf8(kind.outcome)));
            full.bindValue(place++, Text(QString::fromUtf8(kind.reason)));
            full.bindValue(place++, Text(kind.detail));
            // value() gives 0 where lastmods is shorter than urls, and read shows that as an empty
            // time.
            full.bindValue(place++, outcomes.lastmods.value(i));
        }
        if (!full.exec())
            return rollback(full);
    }
    // Set in the transaction of the last rows, so no reader can see the list as complete while
    // rows are still missing.
    if (end >= outcomes.urls.size()) {
        QSqlQuery complete(db);
        complete.prepare(QStringLiteral("UPDATE page_reports SET complete = 1 WHERE token_hash = ?"));
        complete.addBindValue(QString::fromLatin1(outcomes.tokenHash));
        if (!complete.exec())
            return rollback(complete);
    }
    if (!db.commit()) {
        if (errorText)
            *errorText = db.lastError().text();
        // A failed commit can leave the transaction open, as SQLite does when the database is
        // busy.
        db.rollback();
        return false;
    }
    return true;
}

// False means a database error; an unknown, incomplete or expired list returns true with *found
// false. A list whose expires equals now is already gone, which matches the <= in removeExpired.
bool PageOutcomeStore::read(const QByteArray &tokenHash, qint64 afterRow, int limit, qint64 now,
                            QList<Wire::PageRow> *rows, bool *found, QString *errorText)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    rows->clear();
    *found = false;
    QSqlQuery report(db);
    report.setForwardOnly(true);
    report.prepare(QStringLiteral("SELECT created FROM page_reports WHERE token_hash = ? AND complete = 1"
                                  " AND expires > ?"));
    report.addBindValue(QString::fromLatin1(tokenHash));
    report.addBindValue(now);
    if (!report.exec())
        return Fail(report, errorText);
    if (!report.next())
        return true;
    *found = true;
    // Taken before finish(), which ends the result. Each returned row carries this one creation
    // time.
    const QString time = IsoTime(report.value(0).toLongLong());
    report.finish();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT url, outcome, reason, detail, lastmod FROM page_outcomes"
                                 " WHERE token_hash = ? AND row_number > ? ORDER BY row_number LIMIT ?"));
    query.addBindValue(QString::fromLatin1(tokenHash));
    query.addBindValue(afterRow);
    query.addBindValue(limit);
    if (!query.exec())
        return Fail(query, errorText);
    rows->reserve(limit);
    while (query.next()) {
        rows->append({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                      query.value(3).toString(), IsoTime(query.value(4).toLongLong()), time});
    }
    return true;
}

// No transaction spans the call, so after a -1 the rows deleted earlier in it stay deleted.
qint64 PageOutcomeStore::removeExpired(qint64 now, qint64 limit, QString *errorText)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery expired(db);
    expired.setForwardOnly(true);
    expired.prepare(
        QStringLiteral("SELECT token_hash FROM page_reports WHERE expires <= ? ORDER BY expires LIMIT 100"));
    expired.addBindValue(now);
    if (!expired.exec()) {
        Fail(expired, errorText);
        return -1;
    }
    // The hashes are collected and the query finished first, so that no reading of page_reports is
    // open during the deletes.
    QStringList hashes;
    while (expired.next())
        hashes.append(expired.value(0).toString());
    expired.finish();
    qint64 removed = 0;
    for (const QString &hash : std::as_const(hashes)) {
        if (removed >= limit)
            break;
        // The rows of one list go a part at a time, its entry with the last part.
        const qint64 asked = limit - removed;
        QSqlQuery rows(db);
        // The inner SELECT carries the limit because PostgreSQL has no DELETE with LIMIT; the hash
        // is therefore bound twice.
        rows.prepare(QStringLiteral("DELETE FROM page_outcomes WHERE token_hash = ? AND row_number IN"
                                    " (SELECT row_number FROM page_outcomes WHERE token_hash = ?"
                                    " ORDER BY row_number LIMIT ?)"));
        rows.addBindValue(hash);
        rows.addBindValue(hash);
        rows.addBindValue(asked);
        if (!rows.exec()) {
            Fail(rows, errorText);
            return -1;
        }
        const qint64 gone = rows.numRowsAffected();
        removed += gone;
        // Fewer rows than asked for means that none are left, so the entry can go. With limit 10,
        // a list of 4 rows counts 5 with its entry and leaves 5 for the next. If that one has
        // exactly 5 rows, its entry stays until a later call deletes 0 rows and then the entry.
        if (gone < asked) {
            QSqlQuery entry(db);
            entry.prepare(QStringLiteral("DELETE FROM page_reports WHERE token_hash = ?"));
            entry.addBindValue(hash);
            if (!entry.exec()) {
                Fail(entry, errorText);
                return -1;
            }
            ++removed;
        }
    }
    return removed;
}

SitePageExport::SitePageExport(const QString &connectionName)
    : m_connection(connectionName)
{
}

bool SitePageExport::open(const QString &origin, QString *errorText)
{
    m_origin = origin;
    m_first = true;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id FROM sites WHERE origin = ?"));
    query.addBindValue(origin);
    if (!query.exec())
        return Fail(query, errorText);
    if (!query.next()) {
        if (errorText)
            *errorText = QStringLiteral("the record holds no page of %1").arg(origin);
        return false;
    }
    m_site = query.value(0).toLongLong();
    return true;
}

bool SitePageExport::next(int limit, QList<SitePageExportRow> *rows, QString *errorText)
{
    rows->clear();
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The first read has no lower bound: starting from m_afterHash = 0 would skip a row whose hash
    // is zero or negative.
    query.prepare(QStringLiteral("SELECT page_hash, page, lastmod, first_seen, accepted, refused FROM site_pages"
                                 " WHERE site_id = ?")
                  + (m_first ? QString() : QStringLiteral(" AND page_hash > ?"))
                  + QStringLiteral(" ORDER BY page_hash LIMIT ?"));
    query.addBindValue(m_site);
    if (!m_first)
        query.addBindValue(m_afterHash);
    query.addBindValue(limit);
    if (!query.exec())
        return Fail(query, errorText);
    while (query.next()) {
        // The cursor follows each row read, so the next call starts behind the last one; an empty
        // result leaves it where it was.
        m_afterHash = query.value(0).toLongLong();
        m_first = false;
        rows->append({PageUrl(m_origin, query.value(1).toString()), query.value(2).toLongLong(),
                      query.value(3).toLongLong(), query.value(4).toLongLong(), query.value(5).toLongLong()});
    }
    return true;
}

QList<QByteArray> SitePageExport::Columns()
{
    // The order must match that of Fields, since the export pairs the two by index.
    return {"url", "lastmod", "first_seen", "last_taken", "last_verdict", "last_verdict_time"};
}

QList<QByteArray> SitePageExport::Fields(const SitePageExportRow &row)
{
    // The last verdict is the later of the stamps: taken or refused.
    QByteArray verdict;
    qint64 when = 0;
    if (row.accepted > 0 || row.refused > 0) {
        // A tie counts as taken. With accepted 200 and refused 300 the verdict is refused at 300,
        // while last_taken still shows 200; with both 0 the verdict and its time stay empty.
        const bool taken = row.accepted >= row.refused;
        verdict = taken ? Wire::PageOutcome::Taken : Wire::PageOutcome::Refused;
        when = taken ? row.accepted : row.refused;
    }
    return {row.url.toUtf8(),
            IsoTime(row.lastmod).toUtf8(),
            IsoTime(row.firstSeen).toUtf8(),
            IsoTime(row.accepted).toUtf8(),
            verdict,
            IsoTime(when).toUtf8()};
}

bool ExportSitePages(const QString &target, const QString &site, bool jsonLines, FILE *out, QString *errorText)
{
    // Gives each call a connection name of its own, also when exports run on several threads.
    static QAtomicInt exports;
    const QString name = QStringLiteral("quillomat-service-export-%1").arg(exports.fetchAndAddRelaxed(1));
    if (!OpenRecordConnection(target, name, errorText))
        return false;
    bool ok = false;
    {
        QStringList origins;
        QString given = site.trimmed();
        while (given.endsWith(QLatin1Char('/')))
            given.chop(1);
        if (given.contains(QLatin1String("://")))
            origins << given.toLower();
        else
            origins << QStringLiteral("https://") + given.toLower() << QStringLiteral("http://") + given.toLower();
        SitePageExport reading(name);
        QString problem;
        for (const QString &origin : std::as_const(origins)) {
            if ((ok = reading.open(origin, &problem)))
                break;
        }
        if (!ok) {
            // The reason reported is that of the last origin tried.
            if (errorText)
                *errorText = problem;
        } else {
            const QList<QByteArray> columns = SitePageExport::Columns();
            if (!jsonLines)
                std::fputs(Wire::CsvRecord(columns).constData(), out);
            QList<SitePageExportRow> rows;
            constexpr int RowsPerRead = 10000;
            do {
                if (!reading.next(RowsPerRead, &rows, errorText)) {
                    ok = false;
                    break;
                }
                QByteArray text;
                for (const SitePageExportRow &row : std::as_const(rows)) {
                    const QList<QByteArray> fields = SitePageExport::Fields(row);
                    if (!jsonLines) {
                        text += Wire::CsvRecord(fields);
                        continue;
                    }
                    QJsonObject object;
                    // Values are all JSON strings, empty where there is none. QJsonObject sorts
                    // its keys, so their order differs from the CSV columns.
                    for (qsizetype i = 0; i < columns.size(); ++i)
                        object.insert(QString::fromLatin1(columns.at(i)), QString::fromUtf8(fields.at(i)));
                    text += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
                }
                // An empty text passes, as 0 bytes written equal 0 asked. That happens when the
                // rows are an exact multiple of RowsPerRead: after 20000 rows a third read finds
                // none and ends the loop.
                if (std::fwrite(text.constData(), 1, size_t(text.size()), out) != size_t(text.size())) {
                    if (errorText)
                        *errorText = QStringLiteral("the pages could not be written out");
                    ok = false;
                    break;
                }
            } while (rows.size() == RowsPerRead);
            std::fflush(out);
        }
    }
    // Qt requires that no query or handle still uses the connection here; the queries of reading
    // have ended inside its own calls.
    QSqlDatabase::removeDatabase(name);
    return ok;
}
