#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Line-oriented text files of the system. Every data file is UTF-8 text, one
// value per line, each line ended by CR LF. Text is decoded and encoded as
// UTF-8 so that every character the user types or the service sends comes
// back unchanged.
namespace TextFile {

enum class ReadError { None, NotFound, Unreadable };

struct ReadResult
{
    ReadError error = ReadError::None;
    QByteArray bytes;
    bool ok() const { return error == ReadError::None; }
};

ReadResult readBytes(const QString &path);

// Splits text into lines. A line ends at CR LF, a lone LF or a lone CR; a final
// line end does not start another line, so "a\r\n" is one line and "a\r\n\r\n" two.
QStringList splitLines(const QByteArray &bytes);

// The lines of a file, or nothing when it cannot be opened.
std::optional<QStringList> readLines(const QString &path);

// Each line encoded as UTF-8 and followed by CR LF.
QByteArray joinLines(const QStringList &lines);

// Writes the whole file or nothing: the bytes go to a temporary file beside it,
// which then replaces the file. On failure the old file stays as it was and
// errorText (when given) says why.
bool writeAtomically(const QString &path, const QByteArray &bytes, QString *errorText = nullptr);

} // namespace TextFile
