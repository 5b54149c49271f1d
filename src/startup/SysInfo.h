#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

class QWidget;

// The predefined registry roots the program reads from.
enum class RegistryRoot { LocalMachine };

// A registry value as the query hands it back: its type and its bytes.
struct RegistryValue
{
    quint32 type = 0;
    QByteArray data;
};

// Registry values are read into a buffer of this size; a longer value is not read.
inline constexpr qsizetype RegistryBufferSize = 1024;

// What "System Info" needs from the operating system. One implementation per
// operating system is compiled in (see CreateSysInfoPlatform()); tests provide
// their own keys and record what would be started.
class SysInfoPlatform
{
public:
    virtual ~SysInfoPlatform() = default;

    // Opens the key under root for reading, queries the named value and closes
    // the key again. Nothing when the key or the value cannot be read.
    virtual std::optional<RegistryValue> queryValue(RegistryRoot root, const QString &keyName,
                                                    const QString &valueName) const = 0;

    // The platform's own system information viewer, for systems whose registry
    // names none; empty when there is none.
    virtual QString nativeViewer() const = 0;

    // Starts the program at path as a separate process with a normal window;
    // nothing waits for it. False when it could not be started.
    virtual bool startProgram(const QString &path) const;
};

// The implementation for the operating system the program was built for.
std::unique_ptr<SysInfoPlatform> CreateSysInfoPlatform();

// Turns the bytes of a registry value into text. The bytes are seen as the
// start of a zero-filled buffer of RegistryBufferSize bytes. Type 1 (string):
// the text up to the first zero byte. Type 4 (32-bit number, little-endian):
// "&h" + its upper-case hexadecimal digits without leading zeros. Any other
// type leaves value as it was. A buffer without any zero byte is a failure
// (false, value unchanged).
bool ConvertKeyValue(quint32 type, const QByteArray &data, QString &value);

// Reads valueName under root\keyName into value (see ConvertKeyValue). When the
// key or the value cannot be read, value becomes empty and the result is false.
bool GetKeyValue(const SysInfoPlatform &platform, RegistryRoot root, const QString &keyName, const QString &valueName,
                 QString &value);

// Starts the system information tool: the program named by MSINFO\PATH, else
// MSINFO32.EXE in the folder named by "Shared Tools Location", else the
// platform's own viewer; when none can be started, the unavailability message.
void StartSysInfo(const SysInfoPlatform &platform, QWidget *parent = nullptr);
