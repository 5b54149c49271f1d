#pragma once

#include <QByteArray>
#include <QString>

// Small codings that the client and the service both use.

// &, <, >, " and ' as character references.
QString EscapeHtml(const QString &text);

// The value of one hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// A copy with the ASCII letters in lower case and every other character kept,
// so that positions in it are positions in the text.
QString AsciiLower(const QString &text);
// True when text begins with prefix (written in lower case), ignoring the case of ASCII letters.
bool StartsWithIgnoringAsciiCase(const QString &text, QLatin1String lowerPrefix);
