#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Line-oriented text files of the system. Every data file is text, one value
// per line, each line ended by CR LF. Files are written as UTF-8. They are
// read as UTF-8 when the whole file is valid UTF-8, and as Windows-1252 (one
// byte per character) otherwise, so that a file an older program wrote one
// byte per character keeps its accented letters.
namespace TextFile {

enum class ReadError { None, NotFound, Unreadable };

struct ReadResult
{
    ReadError error = ReadError::None;
    QByteArray bytes;
    QString errorText; // the system's reason when the file could not be read
    bool ok() const { return error == ReadError::None; }
};

ReadResult ReadBytes(const QString &path);

// True when bytes are well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
bool IsUtf8(QByteArrayView bytes);
// Every byte one character of Windows-1252; the five bytes that code page
// leaves undefined (81, 8D, 8F, 90, 9D) become the control characters of the same number.
QString FromWindows1252(QByteArrayView bytes);
// The bytes of text in Windows-1252; nothing when a character has no byte there.
std::optional<QByteArray> ToWindows1252(QStringView text);
// Text from outside: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString Decode(QByteArrayView bytes);

// Splits text into lines. A line ends at CR LF, a lone LF or a lone CR; a final
// line end does not start another line, so "a\r\n" is one line and "a\r\n\r\n" two.
// The bytes are decoded as a whole (see decode) before they are split.
QStringList SplitLines(const QByteArray &bytes);

// The lines of a file, or nothing when it cannot be opened.
std::optional<QStringList> ReadLines(const QString &path);

// Each line encoded as UTF-8 and followed by CR LF.
QByteArray JoinLines(const QStringList &lines);

// Writes the whole file or nothing: the bytes go to a temporary file beside it,
// which then replaces the file; on failure the old file stays as it was. A
// folder that refuses new files (a protected program folder in which only the
// data files themselves may be written) cannot hold the temporary file: the
// file is then rewritten in place, which only a failure part-way through the
// write itself could leave incomplete. On failure errorText (when given)
// holds the system's reason.
bool WriteAtomically(const QString &path, const QByteArray &bytes, QString *errorText = nullptr);

} // namespace TextFile
