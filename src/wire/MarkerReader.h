#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace Wire {

// A page of the service as its comment markers are read from it
// (<!--gfdtitle="...", <!--gfdkey="...", <!--gfdpages="..." and the others of
// WireContract.h). A marker is found ignoring the case of ASCII letters; its
// value is the page's own bytes from the end of the marker up to the next
// MarkerEnd. The page is lower-cased once, here, for every marker read from
// it; the values are views into the page the reader holds, valid while it lives.
class MarkerReader
{
public:
    explicit MarkerReader(const QByteArray &page);

    const QByteArray &page() const { return m_page; }
    // The page with its ASCII letters in lower case: a position in it is the
    // same position in the page.
    const QByteArray &lowerPage() const { return m_lowerPage; }

    // True when the marker occurs, closed or not.
    bool contains(QByteArrayView marker) const;
    // The value of the marker's first occurrence. Nothing when the marker does
    // not occur, and also nothing when no MarkerEnd follows it (then
    // *unclosed, when given, is set to true).
    std::optional<QByteArrayView> value(QByteArrayView marker, bool *unclosed = nullptr) const;
    // The values of the marker's occurrences in page order, at most max of
    // them; each search starts after the MarkerEnd of the value before it, and
    // an occurrence without a MarkerEnd ends the list.
    QList<QByteArrayView> values(QByteArrayView marker, qsizetype max) const;

private:
    QByteArray m_page;
    QByteArray m_lowerPage;
};

} // namespace Wire
