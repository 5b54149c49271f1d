#include "ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

namespace Tellwave::ShellOpen {
namespace {
Handler &currentHandler()
{
    static Handler handler;
    return handler;
}
} // namespace

void open(const QString &address)
{
    if (currentHandler()) {
        currentHandler()(address);
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void setHandler(Handler handler) { currentHandler() = std::move(handler); }

} // namespace Tellwave::ShellOpen
