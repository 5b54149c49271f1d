#include "ShellOpen.h"

#include <QDesktopServices>
#include <QUrl>

namespace Tellwave::ShellOpen {
namespace {
Handler &CurrentHandler()
{
    static Handler handler;
    return handler;
}
} // namespace

void Open(const QString &address)
{
    if (CurrentHandler()) {
        CurrentHandler()(address);
        return;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void SetHandler(Handler handler) { CurrentHandler() = std::move(handler); }

} // namespace Tellwave::ShellOpen
