#include "shared/TextFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace TextFile {

ReadResult readBytes(const QString &path)
{
    ReadResult result;
    QFile file(path);
    if (!file.exists()) {
        result.error = ReadError::NotFound;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = ReadError::Unreadable;
        return result;
    }
    result.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        result.error = ReadError::Unreadable;
    return result;
}

QStringList splitLines(const QByteArray &bytes)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const char c = bytes.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(QString::fromUtf8(bytes.constData() + start, i - start));
            if (c == '\r' && i + 1 < size && bytes.at(i + 1) == '\n')
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < size)
        lines.append(QString::fromUtf8(bytes.constData() + start, size - start));
    return lines;
}

std::optional<QStringList> readLines(const QString &path)
{
    const ReadResult read = readBytes(path);
    if (!read.ok())
        return std::nullopt;
    return splitLines(read.bytes);
}

QByteArray joinLines(const QStringList &lines)
{
    QByteArray bytes;
    for (const QString &line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QString *errorText)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (errorText)
            *errorText = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    return true;
}

} // namespace TextFile
