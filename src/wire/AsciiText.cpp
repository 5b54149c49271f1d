/*
 * Trims and compares through views without copying, so a trimmed result lives only as long as the
 * caller's bytes.
 */
#include "AsciiText.h"

#include <QByteArray>

QByteArrayView TrimmedView(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    // Text of blanks only leaves begin equal to end, giving an empty view.
    return text.sliced(begin, end - begin);
}

bool EqualsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}
