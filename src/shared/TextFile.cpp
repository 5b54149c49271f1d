#include "shared/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <vector>

namespace {

// The characters of bytes 80 to 9F in Windows-1252; the five it leaves
// undefined keep their own number.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

namespace TextFile {

ReadResult ReadBytes(const QString &path)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.error = ReadError::NotFound;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = ReadError::Unreadable;
        result.errorText = file.errorString();
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        result.error = ReadError::Unreadable;
        result.errorText = file.errorString();
        result.bytes.clear();
    }
    return result;
}

bool IsUtf8(QByteArrayView bytes)
{
    // Qt's decoder refuses what the rule refuses (stray continuation bytes,
    // overlong forms, surrogates, values above U+10FFFF). The bytes go through
    // in slices, so that a long reply never needs a decoded copy of itself; a
    // sequence cut off at the end shows as an error once a last ASCII byte
    // follows it.
    constexpr qsizetype Slice = 64 * 1024;
    QStringDecoder decoder(QStringConverter::Utf8);
    std::vector<QChar> buffer(size_t(decoder.requiredSpace(qMin(Slice, bytes.size()) + 1)) + 2);
    for (qsizetype at = 0; at < bytes.size(); at += Slice) {
        decoder.appendToBuffer(buffer.data(), bytes.sliced(at, qMin(Slice, bytes.size() - at)));
        if (decoder.hasError())
            return false;
    }
    decoder.appendToBuffer(buffer.data(), QByteArrayView("\n"));
    return !decoder.hasError();
}

QString FromWindows1252(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        *out++ = (c >= 0x80 && c <= 0x9F) ? QChar(Windows1252High[c - 0x80]) : QChar(char16_t(c));
    }
    return text;
}

std::optional<QByteArray> ToWindows1252(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            bytes.append(char(u));
            continue;
        }
        qsizetype found = -1;
        for (qsizetype k = 0; k < 32; ++k) {
            if (Windows1252High[k] == u) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return std::nullopt;
        bytes.append(char(0x80 + found));
    }
    return bytes;
}

QString Decode(QByteArrayView bytes) { return IsUtf8(bytes) ? QString::fromUtf8(bytes) : FromWindows1252(bytes); }

QStringList SplitLines(const QByteArray &bytes)
{
    const QString text = Decode(bytes);
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        lines.append(text.mid(start));
    return lines;
}

std::optional<QStringList> ReadLines(const QString &path)
{
    const ReadResult read = ReadBytes(path);
    if (!read.ok())
        return std::nullopt;
    return SplitLines(read.bytes);
}

QByteArray JoinLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

namespace {

bool Fail(const QFileDevice &file, QString *errorText)
{
    if (errorText)
        *errorText = file.errorString();
    return false;
}

// The file rewritten where it stands: opened without truncating, written,
// then cut to the new length.
bool WriteInPlace(const QString &path, const QByteArray &bytes, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return Fail(file, errorText);
    if (file.write(bytes) != bytes.size() || !file.resize(bytes.size()) || !file.flush())
        return Fail(file, errorText);
    file.close();
    if (file.error() != QFileDevice::NoError)
        return Fail(file, errorText);
    return true;
}

} // namespace

bool WriteAtomically(const QString &path, const QByteArray &bytes, QString *errorText)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // No temporary file beside it: a file that is already there may still
        // be writable itself.
        if (QFileInfo(path).isFile())
            return WriteInPlace(path, bytes, errorText);
        return Fail(file, errorText);
    }
    if (file.write(bytes) != bytes.size()) {
        Fail(file, errorText);
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return Fail(file, errorText);
    return true;
}

} // namespace TextFile
