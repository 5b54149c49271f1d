#pragma once

#include <QByteArrayView>

// Small readings of protocol text (HTTP field names and values) that the
// client and the service share, so that both read a field the same way.

// The text without the blanks (space and tab) at its start and end.
QByteArrayView TrimmedView(QByteArrayView text);

// True when both texts are equal apart from the case of ASCII letters; any
// other byte must match exactly.
bool EqualsIgnoringCase(QByteArrayView a, QByteArrayView b);
