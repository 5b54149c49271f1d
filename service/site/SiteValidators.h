#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <list>

// What a site answered last time for one address (robots.txt, a sitemap
// file), kept so that the next read asks with its ETag / Last-Modified and
// a 304 costs the site nothing and the reader nothing more than the bytes
// kept here. Bounded in bytes: the whole body is kept (as it came, still
// coded) only when it fits, and the least recently used entries go first.
// Bodies still being taken count against the same bound, so that reads in
// flight cannot hold more than it either.
class SiteValidators
{
public:
    struct Entry
    {
        QByteArray etag;
        QByteArray lastModified;
        QByteArray contentType;
        QByteArray contentEncoding;
        QByteArray body;
    };

    explicit SiteValidators(qint64 maxBytes = 64 * 1024 * 1024);

    // The entry of an address, or null; it becomes the most recently used.
    const Entry *find(const QString &url);
    // Keeps the answer of an address (a 200 with a validator); an entry too
    // large for the bound (a quarter of it) is not kept, and an older entry of the
    // address goes either way.
    void store(const QString &url, Entry entry);
    void forget(const QString &url);

    // Room for a body being taken: true while the bytes still fit; the
    // caller gives them back (release) once the body is stored or dropped.
    bool reserve(qint64 bytes);
    void release(qint64 bytes) { m_reserved -= bytes; }

    qint64 bytes() const { return m_bytes; }
    qint64 maxBytes() const { return m_maxBytes; }
    qsizetype entries() const { return m_index.size(); }
    // The most one entry may hold.
    qint64 maxEntryBytes() const { return m_maxBytes / 4; }
    // The longest ETag or Last-Modified kept (a longer one is not used).
    static constexpr qsizetype MaxValidatorBytes = 256;

private:
    struct Item
    {
        QString url;
        Entry entry;
    };
    static qint64 itemBytes(const Item &item);
    void trimTo(qint64 maxBytes);

    qint64 m_maxBytes;
    qint64 m_bytes = 0;
    qint64 m_reserved = 0;
    std::list<Item> m_items; // most recently used first
    QHash<QString, std::list<Item>::iterator> m_index;
};
