#include "startup/SysInfo.h"

#include "desktop/MsgBox.h"
#include "shared/BuildInfo.h"
#include "startup/StartupTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {
constexpr quint32 RegistryString = 1;
constexpr quint32 RegistryNumber = 4;
} // namespace

bool SysInfoPlatform::startProgram(const QString &path) const
{
    if (path.isEmpty())
        return false;
    return QProcess::startDetached(path, {});
}

bool ConvertKeyValue(quint32 type, const QByteArray &data, QString &value)
{
    QByteArray buffer = data.left(RegistryBufferSize);
    if (buffer.size() < RegistryBufferSize)
        buffer.append(RegistryBufferSize - buffer.size(), '\0');

    const qsizetype end = buffer.indexOf('\0');
    if (end < 0)
        return false;

    if (type == RegistryString) {
        value = QString::fromLocal8Bit(buffer.constData(), end);
    } else if (type == RegistryNumber) {
        // The whole 32-bit number, so that zero bytes inside it keep their place.
        const auto byteAt = [&buffer](int i) { return quint32(quint8(buffer.at(i))); };
        const quint32 number = byteAt(0) | (byteAt(1) << 8) | (byteAt(2) << 16) | (byteAt(3) << 24);
        value = QStringLiteral("&h") + QString::number(number, 16).toUpper();
    }
    return true;
}

bool GetKeyValue(const SysInfoPlatform &platform, RegistryRoot root, const QString &keyName, const QString &valueName,
                 QString &value)
{
    const std::optional<RegistryValue> read = platform.queryValue(root, keyName, valueName);
    if (!read) {
        value.clear();
        return false;
    }
    return ConvertKeyValue(read->type, read->data, value);
}

void StartSysInfo(const SysInfoPlatform &platform, QWidget *parent)
{
    const QString program = [&platform]() -> QString {
        QString path;
        if (GetKeyValue(platform, RegistryRoot::LocalMachine,
                        QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"), QStringLiteral("PATH"), path))
            return path;

        QString folder;
        if (GetKeyValue(platform, RegistryRoot::LocalMachine,
                        QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"), QStringLiteral("MSINFO"),
                        folder)) {
            const QString tool = QDir(QDir::fromNativeSeparators(folder)).filePath(QStringLiteral("MSINFO32.EXE"));
            if (QFileInfo(tool).isFile())
                return QDir::toNativeSeparators(tool);
            return {};
        }
        return platform.nativeViewer();
    }();

    if (!program.isEmpty() && platform.startProgram(program))
        return;
    MsgBox::Show(SysInfoUnavailableMessage(), BuildInfo::AppTitle(), MsgBox::Buttons::Ok, parent);
}
