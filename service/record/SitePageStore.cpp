#include "SitePageStore.h"

#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringView>
#include <QVariant>

namespace {

bool Fail(const QSqlQuery &query, QString *errorText)
{
    if (errorText)
        *errorText = query.lastError().text();
    return false;
}

// The statement that writes n rows at once.
QString UpsertStatement(qsizetype n)
{
    QString statement = QStringLiteral("INSERT INTO site_pages (site_id, page, lastmod, first_seen, accepted, refused)"
                                       " VALUES ");
    for (qsizetype i = 0; i < n; ++i)
        statement += i == 0 ? QStringLiteral("(?, ?, ?, ?, ?, ?)") : QStringLiteral(", (?, ?, ?, ?, ?, ?)");
    statement += QStringLiteral(
        " ON CONFLICT (site_id, page) DO UPDATE SET lastmod = excluded.lastmod,"
        " accepted = CASE WHEN excluded.accepted > site_pages.accepted THEN excluded.accepted"
        " ELSE site_pages.accepted END,"
        " refused = CASE WHEN excluded.refused > site_pages.refused THEN excluded.refused ELSE site_pages.refused END");
    return statement;
}

} // namespace

SitePageStore::SitePageStore(const QString &connectionName)
    : m_connection(connectionName)
{
}

qint64 SitePageStore::siteId(const QString &origin, bool create, QString *errorText)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (create) {
        QSqlQuery insert(db);
        insert.prepare(QStringLiteral("INSERT INTO sites (origin) VALUES (?) ON CONFLICT (origin) DO NOTHING"));
        insert.addBindValue(origin);
        if (!insert.exec()) {
            Fail(insert, errorText);
            return -1;
        }
    }
    QSqlQuery select(db);
    select.prepare(QStringLiteral("SELECT id FROM sites WHERE origin = ?"));
    select.addBindValue(origin);
    if (!select.exec()) {
        Fail(select, errorText);
        return -1;
    }
    return select.next() ? select.value(0).toLongLong() : 0;
}

bool SitePageStore::read(const QString &origin, const QStringList &urls, QList<PageHistory> *histories, bool *siteKnown,
                         QString *errorText)
{
    histories->clear();
    histories->resize(urls.size());
    *siteKnown = false;
    const qint64 id = siteId(origin, false, errorText);
    if (id < 0)
        return false;
    if (id == 0)
        return true;
    // The pages by their key, as views into the addresses themselves: no
    // copy of a million addresses.
    QHash<QStringView, qsizetype> index;
    index.reserve(urls.size());
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const QStringView key = PageKeyView(origin, urls.at(i));
        if (!index.contains(key))
            index.insert(key, i);
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT page, lastmod, first_seen, accepted, refused FROM site_pages WHERE site_id = ?"));
    query.addBindValue(id);
    if (!query.exec())
        return Fail(query, errorText);
    while (query.next()) {
        *siteKnown = true;
        const QString page = query.value(0).toString();
        const auto found = index.constFind(QStringView(page));
        if (found == index.cend())
            continue;
        PageHistory &history = (*histories)[found.value()];
        history.seen = true;
        history.lastmod = query.value(1).toLongLong();
        history.firstSeen = query.value(2).toLongLong();
        history.accepted = query.value(3).toLongLong();
        history.refused = query.value(4).toLongLong();
    }
    if (query.lastError().isValid())
        return Fail(query, errorText);
    return true;
}

bool SitePageStore::write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
                          QString *errorText)
{
    if (writes.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    const qint64 id = siteId(origin, true, errorText);
    if (id <= 0) {
        if (id == 0 && errorText)
            *errorText = QStringLiteral("the site could not be recorded");
        return false;
    }
    QString fullStatement = UpsertStatement(RowsPerStatement);
    qsizetype next = 0;
    while (next < writes.size()) {
        if (!db.transaction()) {
            if (errorText)
                *errorText = db.lastError().text();
            return false;
        }
        const qsizetype transactionEnd = qMin(writes.size(), next + RowsPerTransaction);
        while (next < transactionEnd) {
            // One statement may not name a page twice (PostgreSQL refuses to
            // change a row twice in one statement): a repeat waits for the next.
            QList<const PageWrite *> rows;
            QSet<QStringView> keys;
            qsizetype scan = next;
            while (scan < transactionEnd && rows.size() < RowsPerStatement) {
                const PageWrite &write = writes.at(scan);
                const QStringView key = PageKeyView(origin, urls.at(write.page));
                if (keys.contains(key))
                    break;
                keys.insert(key);
                rows.append(&write);
                ++scan;
            }
            QSqlQuery upsert(db);
            upsert.prepare(rows.size() == RowsPerStatement ? fullStatement : UpsertStatement(rows.size()));
            for (const PageWrite *write : std::as_const(rows)) {
                upsert.addBindValue(id);
                upsert.addBindValue(PageKeyView(origin, urls.at(write->page)).toString());
                upsert.addBindValue(write->lastmod);
                upsert.addBindValue(now);
                upsert.addBindValue(write->accepted);
                upsert.addBindValue(write->refused);
            }
            if (!upsert.exec()) {
                Fail(upsert, errorText);
                db.rollback();
                return false;
            }
            next = scan;
        }
        if (!db.commit()) {
            if (errorText)
                *errorText = db.lastError().text();
            db.rollback();
            return false;
        }
    }
    return true;
}

QList<QPair<QString, PageHistory>> SitePageStore::rows(const QString &origin) const
{
    QList<QPair<QString, PageHistory>> rows;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT page, lastmod, first_seen, accepted, refused FROM site_pages"
                                 " JOIN sites ON sites.id = site_pages.site_id WHERE sites.origin = ? ORDER BY page"));
    query.addBindValue(origin);
    if (!query.exec())
        return rows;
    while (query.next()) {
        PageHistory history {true, query.value(1).toLongLong(), query.value(2).toLongLong(),
                             query.value(3).toLongLong(), query.value(4).toLongLong()};
        rows.append({query.value(0).toString(), history});
    }
    return rows;
}
