/*
 * Finds markers in the lower-cased copy and cuts their values from the original bytes at the same
 * offsets; value() is values() limited to one.
 */
#include "wire/MarkerReader.h"

#include "wire/WireContract.h"

namespace Wire {

MarkerReader::MarkerReader(const QByteArray &page)
    : m_page(page)
    , m_lowerPage(page.toLower())
{
}

bool MarkerReader::contains(QByteArrayView marker) const
{
    return m_lowerPage.contains(marker.toByteArray().toLower());
}

std::optional<QByteArrayView> MarkerReader::value(QByteArrayView marker, bool *unclosed) const
{
    const QList<QByteArrayView> found = values(marker, 1);
    if (!found.isEmpty())
        return found.constFirst();
    // The flag is never cleared here, so the caller must start it at false.
    if (unclosed && contains(marker))
        *unclosed = true;
    return std::nullopt;
}

QList<QByteArrayView> MarkerReader::values(QByteArrayView marker, qsizetype max) const
{
    QList<QByteArrayView> found;
    const QByteArray lowerMarker = marker.toByteArray().toLower();
    qsizetype from = 0;
    while (found.size() < max) {
        const qsizetype at = m_lowerPage.indexOf(lowerMarker, from);
        if (at < 0)
            break;
        const qsizetype start = at + lowerMarker.size();
        const qsizetype end = m_page.indexOf(MarkerEnd, start);
        // With no MarkerEnd after this occurrence, no later one can have one either.
        if (end < 0)
            break;
        found.append(QByteArrayView(m_page).sliced(start, end - start));
        // Marker text inside a value is skipped, not read as another marker.
        from = end + MarkerEnd.size();
    }
    return found;
}

} // namespace Wire
