#include "desktop/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
Shell::Handler &CurrentHandler()
{
    static Shell::Handler handler;
    return handler;
}

QUrl TargetUrl(const QString &target)
{
    // A file of ours is opened as a local file; everything else as an address.
    if (QFileInfo(target).isAbsolute() && QFileInfo::exists(target))
        return QUrl::fromLocalFile(target);
    return QUrl(target, QUrl::TolerantMode);
}
} // namespace

namespace Shell {

void Open(const QString &target)
{
    if (CurrentHandler()) {
        CurrentHandler()(target);
        return;
    }
    const QUrl url = TargetUrl(target);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void SetHandler(Handler handler) { CurrentHandler() = std::move(handler); }

} // namespace Shell
