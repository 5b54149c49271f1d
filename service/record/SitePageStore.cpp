#include "SitePageStore.h"

#include <QHash>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringView>
#include <QVariant>

#include <algorithm>
#include <vector>

namespace {

bool Fail(const QSqlQuery &query, QString *errorText)
{
    if (errorText)
        *errorText = query.lastError().text();
    return false;
}

bool Fail(const QSqlDatabase &db, QString *errorText)
{
    if (errorText)
        *errorText = db.lastError().text();
    return false;
}

bool IsPostgres(const QSqlDatabase &db) { return db.driverName() == QLatin1String("QPSQL"); }

// What a row that is there already becomes. The row may belong to another
// address with the same hash: then the new address takes it whole, as a page
// first seen now, so that neither is taken for the other.
const char *const OnConflict =
    " ON CONFLICT (site_id, page_hash) DO UPDATE SET"
    " first_seen = CASE WHEN site_pages.page = excluded.page THEN site_pages.first_seen ELSE excluded.first_seen END,"
    " accepted = CASE WHEN site_pages.page = excluded.page AND site_pages.accepted > excluded.accepted"
    " THEN site_pages.accepted ELSE excluded.accepted END,"
    " refused = CASE WHEN site_pages.page = excluded.page AND site_pages.refused > excluded.refused"
    " THEN site_pages.refused ELSE excluded.refused END,"
    " page = excluded.page, lastmod = excluded.lastmod, listed = excluded.listed";

// The statement that writes n rows at once (SQLite), its values named: a
// value is bound by a name made once, which costs far less than by position
// (the driver names each position anew for every value).
constexpr int Columns = 8;
QString UpsertStatement(qsizetype n, QStringList *names)
{
    QString statement = QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen, "
                                       "accepted, refused, listed) VALUES ");
    names->clear();
    names->reserve(n * Columns);
    for (qsizetype i = 0; i < n; ++i) {
        statement += i == 0 ? QLatin1String("(") : QLatin1String(", (");
        for (const char *column : {":s", ":h", ":p", ":l", ":f", ":a", ":r", ":t"}) {
            const QString name = QLatin1String(column) + QString::number(i);
            if (names->size() % Columns != 0)
                statement += QLatin1String(", ");
            statement += name;
            names->append(name);
        }
        statement += QLatin1Char(')');
    }
    statement += QLatin1String(OnConflict);
    return statement;
}

// A PostgreSQL array literal of texts: each element quoted, with its quotes
// and backslashes escaped. The literal is bound as a parameter.
void AppendArrayText(QString &array, QStringView text)
{
    array += array.isEmpty() ? QLatin1String("{\"") : QLatin1String(",\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            array += QLatin1Char('\\');
        array += c;
    }
    array += QLatin1Char('"');
}

void AppendArrayNumber(QString &array, qint64 n)
{
    array += array.isEmpty() ? QLatin1Char('{') : QLatin1Char(',');
    array += QString::number(n);
}

QString ClosedArray(const QString &array) { return array.isEmpty() ? QStringLiteral("{}") : array + QLatin1Char('}'); }

} // namespace

// The statements of the store, prepared once per connection and kept.
struct SitePageStore::Statements
{
    explicit Statements(const QSqlDatabase &database)
        : db(database)
    {
    }

    QSqlQuery *get(std::unique_ptr<QSqlQuery> &kept, const QString &statement, QString *errorText)
    {
        if (!kept) {
            auto query = std::make_unique<QSqlQuery>(db);
            if (!query->prepare(statement)) {
                Fail(*query, errorText);
                return nullptr;
            }
            kept = std::move(query);
        }
        return kept.get();
    }

    QSqlDatabase db;
    std::unique_ptr<QSqlQuery> fullUpsert; // RowsPerStatement rows (SQLite)
    std::unique_ptr<QSqlQuery> oneUpsert;  // one row (SQLite)
    QStringList fullNames;                 // the names of their values
    QStringList oneNames;
    std::unique_ptr<QSqlQuery> arrayUpsert; // rows as arrays (PostgreSQL)
    std::unique_ptr<QSqlQuery> lookup;      // one page by its hash
    std::unique_ptr<QSqlQuery> touch;       // one page's listing (SQLite), or an array of them
};

SitePageStore::SitePageStore(const QString &connectionName)
    : m_connection(connectionName)
{
}

SitePageStore::~SitePageStore() = default;

void SitePageStore::reset() { m_statements.reset(); }

qint64 SitePageStore::PageHash(QStringView key)
{
    quint64 h = 14695981039346656037ULL;
    for (const QChar c : key) {
        h ^= c.unicode();
        h *= 1099511628211ULL;
    }
    // FNV alone mixes the last units weakly; the finisher of splitmix64.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return qint64(h);
}

void SitePageStore::SortForWriting(const QString &origin, const QStringList &urls, QList<PageWrite> *writes)
{
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(size_t(writes->size()));
    bool sorted = true;
    for (qsizetype i = 0; i < writes->size(); ++i) {
        order.emplace_back(PageHash(PageKeyView(origin, urls.at(writes->at(i).page))), i);
        sorted = sorted && (i == 0 || order[size_t(i) - 1].first <= order.back().first);
    }
    if (sorted)
        return;
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<PageWrite> result;
    result.reserve(writes->size());
    for (const auto &entry : order)
        result.append(writes->at(entry.second));
    *writes = std::move(result);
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
                         QString *errorText, const QDeadlineTimer &deadline, qint64 staleBefore,
                         QList<qsizetype> *stale)
{
    histories->clear();
    histories->resize(urls.size());
    *siteKnown = false;
    if (stale)
        stale->clear();
    const qint64 id = siteId(origin, false, errorText);
    if (id < 0)
        return false;
    if (id == 0)
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    const bool postgres = IsPostgres(db);
    auto outOfTime = [&] {
        if (errorText)
            *errorText = QStringLiteral("the record could not be read within the submission's time");
        return false;
    };
    // Fills the history of page i from the query's columns from `first` on
    // (page, lastmod, first_seen, accepted, refused, listed), when the row is
    // the page's own and not that of another address with the same hash.
    auto take = [&](qsizetype i, const QSqlQuery &query, int first, QStringView key) {
        if (query.value(first).toString() != key)
            return;
        PageHistory &history = (*histories)[i];
        history.seen = true;
        history.lastmod = query.value(first + 1).toLongLong();
        history.firstSeen = query.value(first + 2).toLongLong();
        history.accepted = query.value(first + 3).toLongLong();
        history.refused = query.value(first + 4).toLongLong();
        if (stale && query.value(first + 5).toLongLong() < staleBefore)
            stale->append(i);
    };

    if (urls.size() <= MostLookedUp) {
        // A few pages of a site that may have many: each looked up by its
        // hash, and whether the site has any row at all.
        QSqlQuery any(db);
        any.prepare(QStringLiteral("SELECT 1 FROM site_pages WHERE site_id = ? LIMIT 1"));
        any.addBindValue(id);
        if (!any.exec())
            return Fail(any, errorText);
        *siteKnown = any.next();
        if (!*siteKnown || urls.isEmpty())
            return true;
        if (postgres) {
            QString hashes;
            QHash<qint64, QList<qsizetype>> pagesOf;
            for (qsizetype i = 0; i < urls.size(); ++i) {
                const qint64 hash = PageHash(PageKeyView(origin, urls.at(i)));
                pagesOf[hash].append(i);
                AppendArrayNumber(hashes, hash);
            }
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(
                QStringLiteral("SELECT page_hash, page, lastmod, first_seen, accepted, refused, listed"
                               " FROM site_pages WHERE site_id = ? AND page_hash = ANY(CAST(? AS bigint[]))"));
            query.addBindValue(id);
            query.addBindValue(ClosedArray(hashes));
            if (!query.exec())
                return Fail(query, errorText);
            while (query.next()) {
                for (const qsizetype i : pagesOf.value(query.value(0).toLongLong()))
                    take(i, query, 1, PageKeyView(origin, urls.at(i)));
            }
            return !query.lastError().isValid() || Fail(query, errorText);
        }
        QSqlQuery *lookup = m_statements->get(
            m_statements->lookup,
            QStringLiteral("SELECT page, lastmod, first_seen, accepted, refused, listed FROM site_pages"
                           " WHERE site_id = ? AND page_hash = ?"),
            errorText);
        if (!lookup)
            return false;
        for (qsizetype i = 0; i < urls.size(); ++i) {
            if (deadline.hasExpired())
                return outOfTime();
            const QStringView key = PageKeyView(origin, urls.at(i));
            lookup->bindValue(0, id);
            lookup->bindValue(1, PageHash(key));
            if (!lookup->exec())
                return Fail(*lookup, errorText);
            if (lookup->next())
                take(i, *lookup, 0, key);
            lookup->finish();
        }
        return true;
    }

    // Many pages: the site's rows read once, each kept when it is one of them.
    QHash<qint64, qsizetype> index;
    index.reserve(urls.size());
    QList<qsizetype> repeats; // pages whose hash another page of the list has too
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const qint64 hash = PageHash(PageKeyView(origin, urls.at(i)));
        if (index.contains(hash))
            repeats.append(i);
        else
            index.insert(hash, i);
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT page_hash, page, lastmod, first_seen, accepted, refused, listed"
                                 " FROM site_pages WHERE site_id = ?"));
    query.addBindValue(id);
    if (!query.exec())
        return Fail(query, errorText);
    qint64 rowsRead = 0;
    while (query.next()) {
        *siteKnown = true;
        if ((++rowsRead & 4095) == 0 && deadline.hasExpired())
            return outOfTime();
        const qint64 hash = query.value(0).toLongLong();
        const auto found = index.constFind(hash);
        if (found == index.cend())
            continue;
        take(found.value(), query, 1, PageKeyView(origin, urls.at(found.value())));
        // The same page listed again (or another with its hash) reads the
        // same row.
        if (!repeats.isEmpty()) {
            for (const qsizetype i : std::as_const(repeats)) {
                if (i != found.value() && PageHash(PageKeyView(origin, urls.at(i))) == hash)
                    take(i, query, 1, PageKeyView(origin, urls.at(i)));
            }
        }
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
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    if (!db.transaction())
        return Fail(db, errorText);
    const qint64 id = siteId(origin, true, errorText);
    bool ok = id > 0;
    if (id == 0 && errorText)
        *errorText = QStringLiteral("the site could not be recorded");
    if (ok) {
        QList<PageWrite> sorted = writes;
        SortForWriting(origin, urls, &sorted);
        ok = IsPostgres(db) ? writePostgres(db, id, origin, urls, sorted, now, errorText)
                            : writeSqlite(db, id, origin, urls, sorted, now, errorText);
    }
    if (ok && db.commit())
        return true;
    if (ok)
        Fail(db, errorText);
    db.rollback();
    return false;
}

bool SitePageStore::writeSqlite(QSqlDatabase &, qint64 site, const QString &origin, const QStringList &urls,
                                const QList<PageWrite> &writes, qint64 now, QString *errorText)
{
    // SQLite takes the rows of one statement one after the other, so a page
    // named twice simply ends as the later write says.
    QSqlQuery *full = m_statements->fullUpsert
        ? m_statements->fullUpsert.get()
        : m_statements->get(m_statements->fullUpsert, UpsertStatement(RowsPerStatement, &m_statements->fullNames),
                            errorText);
    QSqlQuery *one = !full ? nullptr
        : m_statements->oneUpsert
        ? m_statements->oneUpsert.get()
        : m_statements->get(m_statements->oneUpsert, UpsertStatement(1, &m_statements->oneNames), errorText);
    if (!one)
        return false;
    qsizetype next = 0;
    while (next < writes.size()) {
        QSqlQuery *upsert = writes.size() - next >= RowsPerStatement ? full : one;
        const qsizetype rows = upsert == full ? RowsPerStatement : 1;
        const QString *name = (upsert == full ? m_statements->fullNames : m_statements->oneNames).constData();
        for (qsizetype r = next; r < next + rows; ++r) {
            const PageWrite &write = writes.at(r);
            const QStringView key = PageKeyView(origin, urls.at(write.page));
            upsert->bindValue(*name++, site);
            upsert->bindValue(*name++, PageHash(key));
            upsert->bindValue(*name++, key.toString());
            upsert->bindValue(*name++, write.lastmod);
            upsert->bindValue(*name++, now);
            upsert->bindValue(*name++, write.accepted);
            upsert->bindValue(*name++, write.refused);
            upsert->bindValue(*name++, now);
        }
        if (!upsert->exec()) {
            Fail(*upsert, errorText);
            upsert->finish();
            return false;
        }
        upsert->finish();
        next += rows;
    }
    return true;
}

bool SitePageStore::writePostgres(QSqlDatabase &, qint64 site, const QString &origin, const QStringList &urls,
                                  const QList<PageWrite> &writes, qint64 now, QString *errorText)
{
    // The rows go as five arrays in one statement: one trip and five
    // parameters for thousands of rows. One statement may not change a row
    // twice, so a page named again waits for the next statement.
    QSqlQuery *upsert = m_statements->get(
        m_statements->arrayUpsert,
        QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen, accepted, refused, "
                       "listed) SELECT ?, t.h, t.p, t.l, ?, t.a, t.r, ? FROM unnest(CAST(? AS bigint[]),"
                       " CAST(? AS text[]), CAST(? AS bigint[]), CAST(? AS bigint[]), CAST(? AS bigint[]))"
                       " AS t(h, p, l, a, r)")
            + QLatin1String(OnConflict),
        errorText);
    if (!upsert)
        return false;
    qsizetype next = 0;
    QSet<qint64> hashes;
    while (next < writes.size()) {
        QString hashArray, pageArray, lastmodArray, acceptedArray, refusedArray;
        hashes.clear();
        qsizetype scan = next;
        while (scan < writes.size() && hashes.size() < RowsPerArray) {
            const PageWrite &write = writes.at(scan);
            const QStringView key = PageKeyView(origin, urls.at(write.page));
            const qint64 hash = PageHash(key);
            if (hashes.contains(hash))
                break;
            hashes.insert(hash);
            AppendArrayNumber(hashArray, hash);
            AppendArrayText(pageArray, key);
            AppendArrayNumber(lastmodArray, write.lastmod);
            AppendArrayNumber(acceptedArray, write.accepted);
            AppendArrayNumber(refusedArray, write.refused);
            ++scan;
        }
        upsert->bindValue(0, site);
        upsert->bindValue(1, now);
        upsert->bindValue(2, now);
        upsert->bindValue(3, ClosedArray(hashArray));
        upsert->bindValue(4, ClosedArray(pageArray));
        upsert->bindValue(5, ClosedArray(lastmodArray));
        upsert->bindValue(6, ClosedArray(acceptedArray));
        upsert->bindValue(7, ClosedArray(refusedArray));
        if (!upsert->exec()) {
            Fail(*upsert, errorText);
            upsert->finish();
            return false;
        }
        upsert->finish();
        next = scan;
    }
    return true;
}

bool SitePageStore::touch(const QString &origin, const QStringList &urls, const QList<qsizetype> &pages, qint64 now,
                          QString *errorText)
{
    if (pages.isEmpty())
        return true;
    const qint64 id = siteId(origin, false, errorText);
    if (id <= 0)
        return id == 0;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    const bool postgres = IsPostgres(db);
    QSqlQuery *touch = m_statements->get(
        m_statements->touch,
        postgres ? QStringLiteral("UPDATE site_pages SET listed = ? WHERE site_id = ? AND page_hash = ANY(CAST(? AS "
                                  "bigint[]))")
                 : QStringLiteral("UPDATE site_pages SET listed = ? WHERE site_id = ? AND page_hash = ?"),
        errorText);
    if (!touch)
        return false;
    if (!db.transaction())
        return Fail(db, errorText);
    auto fail = [&] {
        Fail(*touch, errorText);
        touch->finish();
        db.rollback();
        return false;
    };
    if (postgres) {
        for (qsizetype first = 0; first < pages.size(); first += RowsPerArray) {
            QString hashes;
            for (qsizetype k = first; k < qMin(pages.size(), first + RowsPerArray); ++k)
                AppendArrayNumber(hashes, PageHash(PageKeyView(origin, urls.at(pages.at(k)))));
            touch->bindValue(0, now);
            touch->bindValue(1, id);
            touch->bindValue(2, ClosedArray(hashes));
            if (!touch->exec())
                return fail();
            touch->finish();
        }
    } else {
        for (const qsizetype page : pages) {
            touch->bindValue(0, now);
            touch->bindValue(1, id);
            touch->bindValue(2, PageHash(PageKeyView(origin, urls.at(page))));
            if (!touch->exec())
                return fail();
            touch->finish();
        }
    }
    if (db.commit())
        return true;
    Fail(db, errorText);
    db.rollback();
    return false;
}

qint64 SitePageStore::removeUnlisted(qint64 before, qint64 limit, QString *errorText)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM site_pages WHERE (site_id, page_hash) IN"
                                 " (SELECT site_id, page_hash FROM site_pages WHERE listed < ? LIMIT ?)"));
    query.addBindValue(before);
    query.addBindValue(limit);
    if (!query.exec()) {
        Fail(query, errorText);
        return -1;
    }
    return query.numRowsAffected();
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
        PageHistory history;
        history.seen = true;
        history.lastmod = query.value(1).toLongLong();
        history.firstSeen = query.value(2).toLongLong();
        history.accepted = query.value(3).toLongLong();
        history.refused = query.value(4).toLongLong();
        rows.append({query.value(0).toString(), history});
    }
    return rows;
}

bool SitePageStore::MigrateToKeyedRows(QSqlDatabase &db, bool postgres, qint64 now, QString *errorText)
{
    const QString integer = postgres ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
    QSqlQuery make(db);
    if (!make.exec(QStringLiteral("CREATE TABLE site_pages_keyed (site_id %1 NOT NULL REFERENCES sites(id),"
                                  " page_hash %1 NOT NULL, page TEXT NOT NULL, lastmod %1 NOT NULL,"
                                  " first_seen %1 NOT NULL, accepted %1 NOT NULL, refused %1 NOT NULL,"
                                  " listed %1 NOT NULL, PRIMARY KEY (site_id, page_hash))%2")
                       .arg(integer, postgres ? QString() : QStringLiteral(" WITHOUT ROWID"))))
        return Fail(make, errorText);
    // The rows kept so far count as listed now: they are removed once the
    // retention has passed without their pages in the sitemaps.
    QSqlQuery old(db);
    old.setForwardOnly(true);
    if (!old.exec(QStringLiteral("SELECT site_id, page, lastmod, first_seen, accepted, refused FROM site_pages")))
        return Fail(old, errorText);
    struct Row
    {
        qint64 site, hash;
        QString page;
        qint64 lastmod, firstSeen, accepted, refused;
    };
    std::vector<Row> rows;
    while (old.next()) {
        const QString page = old.value(1).toString();
        rows.push_back({old.value(0).toLongLong(), PageHash(page), page, old.value(2).toLongLong(),
                        old.value(3).toLongLong(), old.value(4).toLongLong(), old.value(5).toLongLong()});
    }
    if (old.lastError().isValid())
        return Fail(old, errorText);
    old.finish();
    QSqlQuery insert(db);
    if (!insert.prepare(QStringLiteral("INSERT INTO site_pages_keyed (site_id, page_hash, page, lastmod, first_seen,"
                                       " accepted, refused, listed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"
                                       " ON CONFLICT (site_id, page_hash) DO NOTHING")))
        return Fail(insert, errorText);
    for (const Row &row : rows) {
        insert.bindValue(0, row.site);
        insert.bindValue(1, row.hash);
        insert.bindValue(2, row.page);
        insert.bindValue(3, row.lastmod);
        insert.bindValue(4, row.firstSeen);
        insert.bindValue(5, row.accepted);
        insert.bindValue(6, row.refused);
        insert.bindValue(7, now);
        if (!insert.exec())
            return Fail(insert, errorText);
    }
    insert.finish();
    QSqlQuery swap(db);
    if (!swap.exec(QStringLiteral("DROP TABLE site_pages"))
        || !swap.exec(QStringLiteral("ALTER TABLE site_pages_keyed RENAME TO site_pages")))
        return Fail(swap, errorText);
    return true;
}
