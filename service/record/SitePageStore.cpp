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
// first seen now and never checked, so that neither is taken for the other.
// A write without a check proposes verdict 0 (the column's default): the
// row's check state stays; a check with no usable answer (Retry) sets when
// and the verdict only. A write that records the page accepted clears its
// waiting to be announced.
//
// Most rows are their page's own: the statement that writes rows without a
// check first goes with a clause that updates only such rows (so that each
// row costs one comparison of the address, not one for every column), and
// the rows of another address are written again with the whole clause once
// the number of rows written says some were left.
QString OnConflictOfOwnRows()
{
    return QStringLiteral(
        " ON CONFLICT (site_id, page_hash) DO UPDATE SET"
        " accepted = CASE WHEN site_pages.accepted > excluded.accepted THEN site_pages.accepted"
        " ELSE excluded.accepted END,"
        " refused = CASE WHEN site_pages.refused > excluded.refused THEN site_pages.refused ELSE excluded.refused END,"
        " lastmod = excluded.lastmod, listed = excluded.listed, missed = 0,"
        " pending = CASE WHEN excluded.accepted > 0 THEN 0 ELSE site_pages.pending END"
        " WHERE site_pages.page = excluded.page");
}

QString OnConflict()
{
    const QString retry = QString::number(int(CheckVerdict::Retry));
    const QString keepCheck = QStringLiteral("site_pages.page = excluded.page AND excluded.verdict = 0");
    const QString keepFound = QStringLiteral("site_pages.page = excluded.page AND excluded.verdict IN (0, %1)")
                                  .arg(retry);
    QString clause = QStringLiteral(
        " ON CONFLICT (site_id, page_hash) DO UPDATE SET"
        " first_seen = CASE WHEN site_pages.page = excluded.page THEN site_pages.first_seen ELSE excluded.first_seen "
        "END,"
        " accepted = CASE WHEN site_pages.page = excluded.page AND site_pages.accepted > excluded.accepted"
        " THEN site_pages.accepted ELSE excluded.accepted END,"
        " refused = CASE WHEN site_pages.page = excluded.page AND site_pages.refused > excluded.refused"
        " THEN site_pages.refused ELSE excluded.refused END,"
        " page = excluded.page, lastmod = excluded.lastmod, listed = excluded.listed, missed = 0,");
    for (const char *column : {"checked", "verdict"})
        clause += QStringLiteral(" %1 = CASE WHEN %2 THEN site_pages.%1 ELSE excluded.%1 END,")
                      .arg(QLatin1String(column), keepCheck);
    for (const char *column : {"etag", "last_modified", "content_hash"})
        clause += QStringLiteral(" %1 = CASE WHEN %2 THEN site_pages.%1 ELSE excluded.%1 END,")
                      .arg(QLatin1String(column), keepFound);
    clause += QStringLiteral(" pending = CASE WHEN excluded.accepted > 0 THEN 0 WHEN %1 THEN site_pages.pending"
                             " ELSE excluded.pending END")
                  .arg(keepFound);
    return clause;
}

// The statement that writes n rows at once (SQLite), its values named: a
// value is bound by a name made once, which costs far less than by position
// (the driver names each position anew for every value). Rows with a check
// name its columns too; the others leave them to their defaults.
constexpr int Columns = 8;
constexpr int CheckColumns = 6;
QString UpsertStatement(qsizetype n, bool checked, QStringList *names, bool ownRows = false)
{
    QString statement = QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen, "
                                       "accepted, refused, listed");
    if (checked)
        statement += QStringLiteral(", checked, verdict, pending, etag, last_modified, content_hash");
    statement += QStringLiteral(") VALUES ");
    const int columns = checked ? Columns + CheckColumns : Columns;
    names->clear();
    names->reserve(n * columns);
    static const char *const plain[] = {":s", ":h", ":p", ":l", ":f", ":a", ":r",
                                        ":t", ":c", ":v", ":w", ":e", ":m", ":x"};
    for (qsizetype i = 0; i < n; ++i) {
        statement += i == 0 ? QLatin1String("(") : QLatin1String(", (");
        for (int c = 0; c < columns; ++c) {
            const QString name = QLatin1String(plain[c]) + QString::number(i);
            if (c != 0)
                statement += QLatin1String(", ");
            statement += name;
            names->append(name);
        }
        statement += QLatin1Char(')');
    }
    statement += ownRows ? OnConflictOfOwnRows() : OnConflict();
    return statement;
}

// The columns an unlisted write sets: one more reading missed (or none, when
// the reading counted it already), the later of each stamp, and the check
// state as a listed write sets it. The lastmod and listing stay. t names the
// write's values: m (missed readings to add), a, r, c (checked), v
// (verdict), w (waiting), e (etag), lm (last modified), x (content hash).
QString UnlistedSet(const QString &row, const QString &t)
{
    const QString retry = QString::number(int(CheckVerdict::Retry));
    QString set = QStringLiteral(" SET missed = %1missed + %2m,"
                                 " accepted = CASE WHEN %1accepted > %2a THEN %1accepted ELSE %2a END,"
                                 " refused = CASE WHEN %1refused > %2r THEN %1refused ELSE %2r END,"
                                 " checked = CASE WHEN %2v = 0 THEN %1checked ELSE %2c END,"
                                 " verdict = CASE WHEN %2v = 0 THEN %1verdict ELSE %2v END,"
                                 " etag = CASE WHEN %2v IN (0, %3) THEN %1etag ELSE %2e END,"
                                 " last_modified = CASE WHEN %2v IN (0, %3) THEN %1last_modified ELSE %2lm END,"
                                 " content_hash = CASE WHEN %2v IN (0, %3) THEN %1content_hash ELSE %2x END,"
                                 " pending = CASE WHEN %2a > 0 THEN 0 WHEN %2v IN (0, %3) THEN %1pending ELSE %2w END")
                      .arg(row, t, retry);
    return set;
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

// Validators as the record keeps them: printable ASCII but for ' ' and '%'
// as it is, every other byte as %XX; exact both ways, and never holding a
// space (which parts them in a reading: see HistoryColumns).
QString ValidatorText(const QByteArray &bytes)
{
    static const QByteArray printable = [] {
        QByteArray kept;
        for (char c = 0x21; c <= 0x7e; ++c) {
            if (c != '%')
                kept += c;
        }
        return kept;
    }();
    // Never a null string, which the driver would bind as NULL.
    const QByteArray encoded = bytes.toPercentEncoding(printable);
    return encoded.isEmpty() ? QStringLiteral("") : QString::fromLatin1(encoded);
}

QByteArray ValidatorBytes(QStringView text)
{
    return text.isEmpty() ? QByteArray() : QByteArray::fromPercentEncoding(text.toLatin1());
}

// The columns a reading selects after the page's hash (when it selects it),
// and the history they make: from `first` on, page, lastmod, first_seen,
// accepted, refused, listed, checked, then the row's verdict, waiting and
// missed readings in one number, and what a check found (content hash,
// etag, last modified, parted by spaces) in one text, none for a row never
// checked: each column a reading selects costs the driver a value for every
// row of a million-page site, so the check state takes two.
const char *const HistoryColumns =
    "page, lastmod, first_seen, accepted, refused, listed, checked, missed * 512 + pending * 256 + verdict,"
    " CASE WHEN checked = 0 THEN NULL ELSE content_hash || ' ' || etag || ' ' || last_modified END";

void FillHistory(PageHistory *history, const QSqlQuery &query, int first)
{
    history->seen = true;
    history->lastmod = query.value(first + 1).toLongLong();
    history->firstSeen = query.value(first + 2).toLongLong();
    history->accepted = query.value(first + 3).toLongLong();
    history->refused = query.value(first + 4).toLongLong();
    history->checked = query.value(first + 6).toLongLong();
    const qint64 state = query.value(first + 7).toLongLong();
    history->verdict = quint8(state & 255);
    history->checkFoundChange = (state & 256) != 0;
    history->missed = int(qBound<qint64>(0, state >> 9, qint64(INT_MAX)));
    const QVariant found = query.value(first + 8);
    if (found.isNull())
        return;
    const QString text = found.toString();
    const qsizetype hashEnd = text.indexOf(QLatin1Char(' '));
    const qsizetype etagEnd = hashEnd < 0 ? -1 : text.indexOf(QLatin1Char(' '), hashEnd + 1);
    if (etagEnd < 0)
        return;
    history->contentHash = quint64(QStringView(text).first(hashEnd).toLongLong());
    history->etag = ValidatorBytes(QStringView(text).mid(hashEnd + 1, etagEnd - hashEnd - 1));
    history->lastModified = ValidatorBytes(QStringView(text).mid(etagEnd + 1));
}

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
    // [0] rows without a check, [1] with one, [2] without one, updating
    // only the rows that are their page's own (see OnConflictOfOwnRows).
    std::unique_ptr<QSqlQuery> fullUpsert[3]; // RowsPerStatement rows (SQLite)
    std::unique_ptr<QSqlQuery> oneUpsert[3];  // one row (SQLite)
    QStringList fullNames[3];                 // the names of their values
    QStringList oneNames[3];
    std::unique_ptr<QSqlQuery> arrayUpsert[3]; // rows as arrays (PostgreSQL)
    std::unique_ptr<QSqlQuery> unlisted;       // one row (SQLite), or rows as arrays
    std::unique_ptr<QSqlQuery> lookup;         // one page by its hash
    std::unique_ptr<QSqlQuery> touch;          // one page's listing (SQLite), or an array of them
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
    SiteReading reading;
    reading.staleBefore = stale ? staleBefore : 0;
    const bool ok = read(origin, urls, histories, siteKnown, &reading, errorText, deadline);
    if (stale)
        *stale = std::move(reading.stale);
    return ok;
}

bool SitePageStore::read(const QString &origin, const QStringList &urls, QList<PageHistory> *histories, bool *siteKnown,
                         SiteReading *reading, QString *errorText, const QDeadlineTimer &deadline)
{
    histories->clear();
    histories->resize(urls.size());
    *siteKnown = false;
    reading->stale.clear();
    reading->unlistedUrls.clear();
    reading->unlistedHistories.clear();
    reading->checksToday = 0;
    reading->checksSince = ChecksSince();
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    qint64 id = 0;
    qint64 lastSubmission = 0;
    {
        QSqlQuery select(db);
        select.prepare(QStringLiteral("SELECT id, last_submission FROM sites WHERE origin = ?"));
        select.addBindValue(origin);
        if (!select.exec())
            return Fail(select, errorText);
        if (select.next()) {
            id = select.value(0).toLongLong();
            lastSubmission = select.value(1).toLongLong();
        }
    }
    if (id == 0)
        return true;
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    const bool postgres = IsPostgres(db);
    auto outOfTime = [&] {
        if (errorText)
            *errorText = QStringLiteral("the record could not be read within the submission's time");
        return false;
    };
    const qint64 staleBefore = reading->staleBefore;
    // Fills the history of page i from the query's columns from `first` on
    // (see HistoryColumns), when the row is the page's own and not that of
    // another address with the same hash.
    auto take = [&](qsizetype i, const QSqlQuery &query, int first, QStringView key) {
        if (query.value(first).toString() != key)
            return;
        FillHistory(&(*histories)[i], query, first);
        if (staleBefore > 0 && query.value(first + 5).toLongLong() < staleBefore)
            reading->stale.append(i);
    };
    // The counts of the checks, from the index of the checked rows.
    auto countChecks = [&] {
        if (reading->checkedSince >= 0) {
            QSqlQuery count(db);
            count.setForwardOnly(true);
            count.prepare(QStringLiteral("SELECT COUNT(*) FROM site_pages WHERE site_id = ? AND checked > 0"
                                         " AND checked >= ?"));
            count.addBindValue(id);
            count.addBindValue(reading->checkedSince);
            if (!count.exec() || !count.next())
                return Fail(count, errorText);
            reading->checksToday = count.value(0).toLongLong();
        }
        if (reading->since && lastSubmission > 0) {
            ChecksSince &since = reading->checksSince;
            since.from = lastSubmission;
            QSqlQuery count(db);
            count.setForwardOnly(true);
            // After the second the last submission ended: its own checks,
            // made before its end, may carry that second too.
            count.prepare(QStringLiteral("SELECT verdict, COUNT(*), SUM(CASE WHEN accepted > ? THEN 1 ELSE 0 END)"
                                         " FROM site_pages WHERE site_id = ? AND checked > 0 AND checked > ?"
                                         " GROUP BY verdict"));
            count.addBindValue(lastSubmission);
            count.addBindValue(id);
            count.addBindValue(lastSubmission);
            if (!count.exec())
                return Fail(count, errorText);
            while (count.next()) {
                const auto verdict = CheckVerdict(count.value(0).toInt());
                const qint64 rows = count.value(1).toLongLong();
                const qint64 announced = count.value(2).toLongLong();
                since.checked += rows;
                since.announced += announced;
                switch (verdict) {
                case CheckVerdict::Moved: since.moved += announced; break;
                case CheckVerdict::Removed: since.removed += announced; break;
                case CheckVerdict::Unchanged: since.unchanged += rows; break;
                case CheckVerdict::Noindex: since.noindex += rows; break;
                case CheckVerdict::CanonicalElsewhere: since.canonical += rows; break;
                case CheckVerdict::Retry: since.failed += rows; break;
                case CheckVerdict::None:
                case CheckVerdict::Announced: break;
                }
            }
            if (count.lastError().isValid())
                return Fail(count, errorText);
        }
        return true;
    };

    if (urls.size() <= MostLookedUp && !reading->unlisted) {
        // A few pages of a site that may have many: each looked up by its
        // hash, and whether the site has any row at all.
        QSqlQuery any(db);
        any.prepare(QStringLiteral("SELECT 1 FROM site_pages WHERE site_id = ? LIMIT 1"));
        any.addBindValue(id);
        if (!any.exec())
            return Fail(any, errorText);
        *siteKnown = any.next();
        any.finish();
        if (!*siteKnown)
            return true;
        if (!countChecks())
            return false;
        if (urls.isEmpty())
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
            query.prepare(QStringLiteral("SELECT page_hash, %1 FROM site_pages WHERE site_id = ?"
                                         " AND page_hash = ANY(CAST(? AS bigint[]))")
                              .arg(QLatin1String(HistoryColumns)));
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
            QStringLiteral("SELECT %1 FROM site_pages WHERE site_id = ? AND page_hash = ?")
                .arg(QLatin1String(HistoryColumns)),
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

    // Many pages, or a complete reading: the site's rows read once, each
    // kept when it is one of them (and otherwise, for a complete reading,
    // handed back as unlisted).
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
    struct Unlisted
    {
        int missed;
        qint64 order;
        QString key;
        PageHistory history;
    };
    std::vector<Unlisted> unlisted;
    const qsizetype mostUnlisted = reading->mostUnlisted > 0 ? reading->mostUnlisted : MostUnlisted;
    // The fewest missed first, then in the order read.
    auto fewerMissed = [](const Unlisted &a, const Unlisted &b) {
        return a.missed != b.missed ? a.missed < b.missed : a.order < b.order;
    };
    auto keepMost = [&] {
        if (qsizetype(unlisted.size()) <= mostUnlisted)
            return;
        std::nth_element(unlisted.begin(), unlisted.begin() + mostUnlisted, unlisted.end(), fewerMissed);
        unlisted.resize(size_t(mostUnlisted));
    };
    QSqlQuery query(db);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT page_hash, %1 FROM site_pages WHERE site_id = ?").arg(QLatin1String(HistoryColumns)));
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
        if (found == index.cend()) {
            if (reading->unlisted) {
                Unlisted row {0, rowsRead, query.value(1).toString(), {}};
                FillHistory(&row.history, query, 1);
                row.missed = row.history.missed;
                unlisted.push_back(std::move(row));
                if (qsizetype(unlisted.size()) >= 2 * mostUnlisted)
                    keepMost();
            }
            continue;
        }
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
    query.finish();
    keepMost();
    std::sort(unlisted.begin(), unlisted.end(), [](const Unlisted &a, const Unlisted &b) { return a.order < b.order; });
    reading->unlistedUrls.reserve(qsizetype(unlisted.size()));
    reading->unlistedHistories.reserve(qsizetype(unlisted.size()));
    for (Unlisted &row : unlisted) {
        reading->unlistedUrls.append(PageUrl(origin, row.key));
        reading->unlistedHistories.append(std::move(row.history));
    }
    return !*siteKnown || countChecks();
}

// The rows of one write, sorted, with what each needs.
struct SitePageStore::Batch
{
    enum Kind : quint8 { Plain, Checked, Unlisted };
    struct Row
    {
        qint64 hash;
        QStringView key;
        const PageWrite *write;
        const PageCheckState *check; // Checked and Unlisted rows; null for none
        Kind kind;
        int missed; // Unlisted rows: readings missed to add (0 or 1)
    };
    std::vector<Row> rows;
    qint64 now = 0;
};

bool SitePageStore::write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes, qint64 now,
                          QString *errorText)
{
    return write(origin, urls, writes, {}, now, errorText);
}

bool SitePageStore::write(const QString &origin, const QStringList &urls, const QList<PageWrite> &writes,
                          const QList<PageCheckState> &checks, qint64 now, QString *errorText,
                          QSet<qsizetype> *missedCounted)
{
    if (writes.isEmpty())
        return true;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!m_statements)
        m_statements = std::make_unique<Statements>(db);
    QList<PageWrite> sorted = writes;
    SortForWriting(origin, urls, &sorted);
    Batch batch;
    batch.now = now;
    batch.rows.reserve(size_t(sorted.size()));
    QSet<qsizetype> countedNow;
    bool plain = false, checked = false, unlisted = false;
    for (const PageWrite &write : std::as_const(sorted)) {
        const QStringView key = PageKeyView(origin, urls.at(write.page));
        const PageCheckState *check = write.check >= 0 && write.check < checks.size()
                && checks.at(write.check).verdict != CheckVerdict::None
            ? &checks.at(write.check)
            : nullptr;
        Batch::Row row {PageHash(key), key, &write, check, Batch::Plain, 0};
        if (write.unlisted) {
            row.kind = Batch::Unlisted;
            if (!(missedCounted && missedCounted->contains(write.page)) && !countedNow.contains(write.page)) {
                row.missed = 1;
                countedNow.insert(write.page);
            }
            unlisted = true;
        } else if (check) {
            row.kind = Batch::Checked;
            checked = true;
        } else {
            plain = true;
        }
        batch.rows.push_back(row);
    }
    // Rows of each kind go in statements of their own: when no page is
    // written by two kinds, they go kind by kind (each still in the order of
    // the key); otherwise in the order asked, a statement for each run.
    if (int(plain) + int(checked) + int(unlisted) > 1) {
        QHash<qint64, Batch::Kind> kindOf;
        bool mixed = false;
        for (const Batch::Row &row : batch.rows) {
            if (row.kind == Batch::Plain)
                continue;
            const auto found = kindOf.constFind(row.hash);
            mixed = mixed || (found != kindOf.cend() && found.value() != row.kind);
            kindOf.insert(row.hash, row.kind);
        }
        for (qsizetype i = 0; !mixed && i < qsizetype(batch.rows.size()); ++i) {
            const Batch::Row &row = batch.rows[size_t(i)];
            mixed = row.kind == Batch::Plain && kindOf.contains(row.hash);
        }
        if (!mixed)
            std::stable_sort(batch.rows.begin(), batch.rows.end(),
                             [](const Batch::Row &a, const Batch::Row &b) { return a.kind < b.kind; });
    }
    if (!db.transaction())
        return Fail(db, errorText);
    const qint64 id = siteId(origin, true, errorText);
    bool ok = id > 0;
    if (id == 0 && errorText)
        *errorText = QStringLiteral("the site could not be recorded");
    const bool postgres = IsPostgres(db);
    for (size_t first = 0; ok && first < batch.rows.size();) {
        size_t end = first + 1;
        while (end < batch.rows.size() && batch.rows[end].kind == batch.rows[first].kind)
            ++end;
        ok = postgres ? writePostgres(id, batch, qsizetype(first), qsizetype(end), errorText)
                      : writeSqlite(id, batch, qsizetype(first), qsizetype(end), errorText);
        first = end;
    }
    if (ok && db.commit()) {
        if (missedCounted)
            missedCounted->unite(countedNow);
        return true;
    }
    if (ok)
        Fail(db, errorText);
    db.rollback();
    return false;
}

bool SitePageStore::writeSqlite(qint64 site, const Batch &batch, qsizetype first, qsizetype end, QString *errorText)
{
    const Batch::Kind kind = batch.rows[size_t(first)].kind;
    const qint64 now = batch.now;
    if (kind == Batch::Unlisted) {
        // One row at a time: a page the record does not hold is left so.
        QSqlQuery *update = m_statements->get(
            m_statements->unlisted,
            QStringLiteral("UPDATE site_pages") + UnlistedSet(QString(), QStringLiteral(":"))
                + QStringLiteral(" WHERE site_id = :s AND page_hash = :h AND page = :p"),
            errorText);
        if (!update)
            return false;
        for (qsizetype r = first; r < end; ++r) {
            const Batch::Row &row = batch.rows[size_t(r)];
            const PageCheckState *check = row.check;
            const bool found = check && check->verdict != CheckVerdict::Retry;
            update->bindValue(QStringLiteral(":m"), row.missed);
            update->bindValue(QStringLiteral(":a"), row.write->accepted);
            update->bindValue(QStringLiteral(":r"), row.write->refused);
            update->bindValue(QStringLiteral(":c"), check ? check->checked : 0);
            update->bindValue(QStringLiteral(":v"), check ? int(check->verdict) : 0);
            update->bindValue(QStringLiteral(":e"), ValidatorText(found ? check->etag : QByteArray()));
            update->bindValue(QStringLiteral(":lm"), ValidatorText(found ? check->lastModified : QByteArray()));
            update->bindValue(QStringLiteral(":x"), found ? qint64(check->contentHash) : 0);
            update->bindValue(QStringLiteral(":w"), found && check->pending && row.write->accepted == 0 ? 1 : 0);
            update->bindValue(QStringLiteral(":s"), site);
            update->bindValue(QStringLiteral(":h"), row.hash);
            update->bindValue(QStringLiteral(":p"), row.key.toString());
            if (!update->exec()) {
                Fail(*update, errorText);
                update->finish();
                return false;
            }
            update->finish();
        }
        return true;
    }
    // SQLite takes the rows of one statement one after the other, so a page
    // named twice simply ends as the later write says.
    auto statement = [&](int k, bool full) -> QSqlQuery * {
        std::unique_ptr<QSqlQuery> &kept = full ? m_statements->fullUpsert[k] : m_statements->oneUpsert[k];
        if (kept)
            return kept.get();
        QStringList &names = full ? m_statements->fullNames[k] : m_statements->oneNames[k];
        return m_statements->get(kept, UpsertStatement(full ? RowsPerStatement : 1, k == 1, &names, k == 2), errorText);
    };
    // Binds rows [next, next + rows) to the statement k and runs it; the
    // rows it wrote, or -1.
    auto run = [&](int k, qsizetype next, qsizetype rows) -> qsizetype {
        const bool full = rows == RowsPerStatement;
        QSqlQuery *upsert = statement(k, full);
        if (!upsert)
            return -1;
        const QString *name = (full ? m_statements->fullNames[k] : m_statements->oneNames[k]).constData();
        for (qsizetype r = next; r < next + rows; ++r) {
            const Batch::Row &row = batch.rows[size_t(r)];
            const PageWrite &write = *row.write;
            upsert->bindValue(*name++, site);
            upsert->bindValue(*name++, row.hash);
            upsert->bindValue(*name++, row.key.toString());
            upsert->bindValue(*name++, write.lastmod);
            upsert->bindValue(*name++, now);
            upsert->bindValue(*name++, write.accepted);
            upsert->bindValue(*name++, write.refused);
            upsert->bindValue(*name++, now);
            if (k == 1) {
                const PageCheckState &check = *row.check;
                const bool found = check.verdict != CheckVerdict::Retry;
                upsert->bindValue(*name++, check.checked);
                upsert->bindValue(*name++, int(check.verdict));
                upsert->bindValue(*name++, found && check.pending && write.accepted == 0 ? 1 : 0);
                upsert->bindValue(*name++, ValidatorText(found ? check.etag : QByteArray()));
                upsert->bindValue(*name++, ValidatorText(found ? check.lastModified : QByteArray()));
                upsert->bindValue(*name++, found ? qint64(check.contentHash) : 0);
            }
        }
        if (!upsert->exec()) {
            Fail(*upsert, errorText);
            upsert->finish();
            return -1;
        }
        const qsizetype written = upsert->numRowsAffected();
        upsert->finish();
        return written;
    };
    qsizetype next = first;
    while (next < end) {
        const qsizetype rows = end - next >= RowsPerStatement ? RowsPerStatement : 1;
        if (kind == Batch::Checked) {
            if (run(1, next, rows) < 0)
                return false;
        } else {
            const qsizetype written = run(2, next, rows);
            if (written < 0 || (written < rows && run(0, next, rows) < 0))
                return false;
        }
        next += rows;
    }
    return true;
}

bool SitePageStore::writePostgres(qint64 site, const Batch &batch, qsizetype first, qsizetype end, QString *errorText)
{
    // The rows go as arrays in one statement: one trip and a few parameters
    // for thousands of rows. One statement may not change a row twice, so a
    // page named again waits for the next statement.
    const Batch::Kind kind = batch.rows[size_t(first)].kind;
    const qint64 now = batch.now;
    const QString checkArrays = QStringLiteral(", CAST(? AS bigint[]), CAST(? AS integer[]), CAST(? AS integer[]),"
                                               " CAST(? AS text[]), CAST(? AS text[]), CAST(? AS bigint[])");
    QSqlQuery *statement = nullptr;
    if (kind == Batch::Unlisted) {
        statement = m_statements->get(
            m_statements->unlisted,
            QStringLiteral("UPDATE site_pages") + UnlistedSet(QStringLiteral("site_pages."), QStringLiteral("t."))
                + QStringLiteral(" FROM unnest(CAST(? AS bigint[]), CAST(? AS text[]), CAST(? AS integer[]),"
                                 " CAST(? AS bigint[]), CAST(? AS bigint[])")
                + checkArrays
                + QStringLiteral(") AS t(h, p, m, a, r, c, v, w, e, lm, x)"
                                 " WHERE site_pages.site_id = ? AND site_pages.page_hash = t.h"
                                 " AND site_pages.page = t.p"),
            errorText);
    } else if (kind == Batch::Checked) {
        statement = m_statements->get(
            m_statements->arrayUpsert[1],
            QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen, accepted, refused,"
                           " listed, checked, verdict, pending, etag, last_modified, content_hash)"
                           " SELECT ?, t.h, t.p, t.l, ?, t.a, t.r, ?, t.c, t.v, t.w, t.e, t.lm, t.x"
                           " FROM unnest(CAST(? AS bigint[]), CAST(? AS text[]), CAST(? AS bigint[]),"
                           " CAST(? AS bigint[]), CAST(? AS bigint[])")
                + checkArrays + QStringLiteral(") AS t(h, p, l, a, r, c, v, w, e, lm, x)") + OnConflict(),
            errorText);
    }
    // Rows without a check go first with the clause for rows that are their
    // page's own, then, when some were left, with the whole one.
    auto plainStatement = [&](bool ownRows) {
        return m_statements->get(
            m_statements->arrayUpsert[ownRows ? 2 : 0],
            QStringLiteral("INSERT INTO site_pages (site_id, page_hash, page, lastmod, first_seen, accepted, refused, "
                           "listed) SELECT ?, t.h, t.p, t.l, ?, t.a, t.r, ? FROM unnest(CAST(? AS bigint[]),"
                           " CAST(? AS text[]), CAST(? AS bigint[]), CAST(? AS bigint[]), CAST(? AS bigint[]))"
                           " AS t(h, p, l, a, r)")
                + (ownRows ? OnConflictOfOwnRows() : OnConflict()),
            errorText);
    };
    if (kind == Batch::Plain)
        statement = plainStatement(true);
    if (!statement)
        return false;
    qsizetype next = first;
    QSet<qint64> hashes;
    while (next < end) {
        QString hashArray, pageArray, lastmodArray, acceptedArray, refusedArray;
        QString checkedArray, verdictArray, pendingArray, etagArray, lastModifiedArray, contentArray;
        hashes.clear();
        qsizetype scan = next;
        while (scan < end && hashes.size() < RowsPerArray) {
            const Batch::Row &row = batch.rows[size_t(scan)];
            if (hashes.contains(row.hash))
                break;
            hashes.insert(row.hash);
            const PageWrite &write = *row.write;
            AppendArrayNumber(hashArray, row.hash);
            AppendArrayText(pageArray, row.key);
            AppendArrayNumber(lastmodArray, kind == Batch::Unlisted ? row.missed : write.lastmod);
            AppendArrayNumber(acceptedArray, write.accepted);
            AppendArrayNumber(refusedArray, write.refused);
            if (kind != Batch::Plain) {
                const PageCheckState *check = row.check;
                const bool found = check && check->verdict != CheckVerdict::Retry;
                AppendArrayNumber(checkedArray, check ? check->checked : 0);
                AppendArrayNumber(verdictArray, check ? int(check->verdict) : 0);
                AppendArrayNumber(pendingArray, found && check->pending && write.accepted == 0 ? 1 : 0);
                AppendArrayText(etagArray, ValidatorText(found ? check->etag : QByteArray()));
                AppendArrayText(lastModifiedArray, ValidatorText(found ? check->lastModified : QByteArray()));
                AppendArrayNumber(contentArray, found ? qint64(check->contentHash) : 0);
            }
            ++scan;
        }
        auto run = [&](QSqlQuery *query) -> qsizetype {
            int p = 0;
            if (kind != Batch::Unlisted) {
                query->bindValue(p++, site);
                query->bindValue(p++, now);
                query->bindValue(p++, now);
            }
            // For an unlisted row the third array is the readings missed to add.
            for (const QString *array : {&hashArray, &pageArray, &lastmodArray, &acceptedArray, &refusedArray})
                query->bindValue(p++, ClosedArray(*array));
            if (kind != Batch::Plain) {
                for (const QString *array :
                     {&checkedArray, &verdictArray, &pendingArray, &etagArray, &lastModifiedArray, &contentArray})
                    query->bindValue(p++, ClosedArray(*array));
            }
            if (kind == Batch::Unlisted)
                query->bindValue(p++, site);
            if (!query->exec()) {
                Fail(*query, errorText);
                query->finish();
                return -1;
            }
            const qsizetype written = query->numRowsAffected();
            query->finish();
            return written;
        };
        const qsizetype written = run(statement);
        if (written < 0)
            return false;
        if (kind == Batch::Plain && written < scan - next) {
            QSqlQuery *whole = plainStatement(false);
            if (!whole || run(whole) < 0)
                return false;
        }
        next = scan;
    }
    return true;
}

bool SitePageStore::markSubmission(const QString &origin, qint64 time, QString *errorText)
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT INTO sites (origin, last_submission) VALUES (?, ?) ON CONFLICT (origin)"
                                 " DO UPDATE SET last_submission = CASE WHEN sites.last_submission >"
                                 " excluded.last_submission THEN sites.last_submission"
                                 " ELSE excluded.last_submission END"));
    query.addBindValue(origin);
    query.addBindValue(time);
    return query.exec() || Fail(query, errorText);
}

qint64 SitePageStore::lastSubmission(const QString &origin, QString *errorText) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT last_submission FROM sites WHERE origin = ?"));
    query.addBindValue(origin);
    if (!query.exec()) {
        Fail(query, errorText);
        return -1;
    }
    return query.next() ? query.value(0).toLongLong() : 0;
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
    query.prepare(QStringLiteral("SELECT %1 FROM site_pages JOIN sites ON sites.id = site_pages.site_id"
                                 " WHERE sites.origin = ? ORDER BY page")
                      .arg(QLatin1String(HistoryColumns)));
    query.addBindValue(origin);
    if (!query.exec())
        return rows;
    while (query.next()) {
        PageHistory history;
        FillHistory(&history, query, 0);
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
