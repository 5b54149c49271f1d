/*
 * Judges the answer to a request for the key file and words the reason when it does not confirm
 * the key. KeyFileHolds gives the yes or no; KeyFileMismatch quotes the start of the body through
 * EscapedBodyStart, and KeyFileUnread serves when there was no HTTP answer. No function keeps
 * anything between calls.
 */
#include "KeyFileCheck.h"

namespace {

const QByteArray ByteOrderMark("\xEF\xBB\xBF");

// The length of the UTF-8 sequence at data[at], or 0 when none starts there.
int Utf8SequenceLength(const QByteArray &data, qsizetype at, char32_t *codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(data.at(i)); };
    const unsigned char first = byte(at);
    int length = 0;
    char32_t value = 0;
    if (first < 0x80) {
        *codePoint = first;
        return 1;
    }
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2 and
    // need no overlong test further down.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        value = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        value = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the body is rejected before its missing bytes are read.
    if (at + length > data.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(at + k);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))
        || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

bool KeyFileHolds(int httpStatus, const QByteArray &body, const QString &key)
{
    // An empty key must fail here, or an empty body would equal it below.
    if (httpStatus != 200 || key.isEmpty())
        return false;
    // White space can stand on both sides of the byte-order mark, so it is trimmed before the mark
    // is looked for and again after the mark is cut off.
    QByteArray text = body.trimmed();
    if (text.startsWith(ByteOrderMark))
        text = text.mid(ByteOrderMark.size()).trimmed();
    return text == key.toUtf8();
}

QString EscapedBodyStart(const QByteArray &body, int characters)
{
    if (body.isEmpty())
        return QStringLiteral("(empty)");
    QString out;
    int taken = 0;
    qsizetype at = 0;
    while (at < body.size() && taken < characters) {
        char32_t c = 0;
        const int length = Utf8SequenceLength(body, at, &c);
        // Counts characters of the body and not of the output: 64 line feeds come out as 128
        // characters. A byte that is not UTF-8 counts as one, so C3 28 gives \xc3 and then a plain
        // parenthesis.
        ++taken;
        if (length == 0) {
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(body.at(at)), 2, 16, QLatin1Char('0'));
            ++at;
            continue;
        }
        at += length;
        switch (c) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '"': out += QStringLiteral("\\\""); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
            else if ((c >= 0x80 && c < 0xA0) || c == 0xFEFF || c == 0x2028 || c == 0x2029)
                out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    if (at < body.size())
        out += QStringLiteral("...");
    return out;
}

QString KeyFileMismatch(const QString &address, int httpStatus, const QByteArray &body)
{
    if (httpStatus != 200)
        return QStringLiteral("%1 answered HTTP %2 instead of the key; it held \"%3\"")
            .arg(address)
            .arg(httpStatus)
            .arg(EscapedBodyStart(body));
    return QStringLiteral("%1 holds \"%2\" instead of the key").arg(address, EscapedBodyStart(body));
}

QString KeyFileUnread(const QString &address, const QString &why)
{
    return QStringLiteral("%1 could not be read: %2").arg(address, why);
}
