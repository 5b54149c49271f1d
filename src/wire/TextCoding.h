#pragma once

#include <QByteArray>
#include <QString>

// Small codings that the client and the service both use.

// &, <, >, " and ' as character references.
QString EscapeHtml(const QString &text);

// The value of one hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// Every byte of utf8 for which keep() is false as %XX (upper-case hex).
template <typename Keep>
QByteArray PercentEncode(const QByteArray &utf8, Keep keep)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

// A copy with the ASCII letters in lower case and every other character kept,
// so that positions in it are positions in the text.
QString AsciiLower(const QString &text);
// True when text begins with prefix (written in lower case), ignoring the case of ASCII letters.
bool StartsWithIgnoringAsciiCase(const QString &text, QLatin1String lowerPrefix);
