/*
 * Keeps answers with their validators within a byte bound, dropping the least recently used first.
 * A list holds them in order of use and an index leads from address to list place, so both must
 * change together.
 */
#include "SiteValidators.h"

SiteValidators::SiteValidators(qint64 maxBytes)
    : m_maxBytes(qMax<qint64>(0, maxBytes))
{
}

// An address of 30 characters, a 10-byte ETag and a 1000-byte body count 128 + 60 + 10 + 1000 =
// 1198.
qint64 SiteValidators::itemBytes(const Item &item)
{
    const Entry &e = item.entry;
    return 128 + item.url.size() * 2 + e.etag.size() + e.lastModified.size() + e.contentType.size()
        + e.contentEncoding.size() + e.body.size();
}

const SiteValidators::Entry *SiteValidators::find(const QString &url)
{
    const auto found = m_index.constFind(url);
    if (found == m_index.cend())
        return nullptr;
    // Splicing moves the node without invalidating its iterator, so the index stays right.
    m_items.splice(m_items.begin(), m_items, found.value());
    return &m_items.front().entry;
}

void SiteValidators::forget(const QString &url)
{
    const auto found = m_index.find(url);
    if (found == m_index.end())
        return;
    m_bytes -= itemBytes(*found.value());
    m_items.erase(found.value());
    m_index.erase(found);
}

void SiteValidators::store(const QString &url, Entry entry)
{
    // Done before the checks, so an answer that is not kept still removes the older one.
    forget(url);
    if (entry.etag.size() > MaxValidatorBytes || entry.lastModified.size() > MaxValidatorBytes)
        return;
    if (entry.etag.isEmpty() && entry.lastModified.isEmpty())
        return;
    Item item {url, std::move(entry)};
    const qint64 size = itemBytes(item);
    if (size > maxEntryBytes())
        return;
    trimTo(m_maxBytes - size);
    m_items.push_front(std::move(item));
    m_index.insert(url, m_items.begin());
    m_bytes += size;
}

// With a bound of 100, 90 kept and none reserved, asking for 30 trims the kept bytes to at most 70
// and succeeds.
bool SiteValidators::reserve(qint64 bytes)
{
    if (m_bytes + m_reserved + bytes > m_maxBytes) {
        // Older entries make room for what is being read now, down to half the bound.
        trimTo(qMax<qint64>(m_maxBytes / 2, m_maxBytes - m_reserved - bytes));
        if (m_bytes + m_reserved + bytes > m_maxBytes)
            return false;
    }
    m_reserved += bytes;
    return true;
}

void SiteValidators::trimTo(qint64 maxBytes)
{
    while (!m_items.empty() && m_bytes > maxBytes) {
        const Item &last = m_items.back();
        m_bytes -= itemBytes(last);
        // last refers into the list, so it is used before pop_back().
        m_index.remove(last.url);
        m_items.pop_back();
    }
}
