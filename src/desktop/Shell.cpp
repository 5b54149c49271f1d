#include "desktop/Shell.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
Shell::Handler &currentHandler()
{
    static Shell::Handler handler;
    return handler;
}

QUrl targetUrl(const QString &target)
{
    // A file of ours is opened as a local file; everything else as an address.
    if (QFileInfo(target).isAbsolute() && QFileInfo::exists(target))
        return QUrl::fromLocalFile(target);
    return QUrl(target, QUrl::TolerantMode);
}
} // namespace

namespace Shell {

void open(const QString &target)
{
    if (currentHandler()) {
        currentHandler()(target);
        return;
    }
    const QUrl url = targetUrl(target);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void setHandler(Handler handler) { currentHandler() = std::move(handler); }

} // namespace Shell
