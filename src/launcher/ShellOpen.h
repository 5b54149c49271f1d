#pragma once

#include <QString>

#include <functional>

// The launcher's own way of handing a web address to the desktop, which opens
// it in the default browser. Whether that worked is not examined. Tests put a
// handler in place to see what would have been opened.
namespace Tellwave::ShellOpen {

void Open(const QString &address);

using Handler = std::function<void(const QString &address)>;
// Replaces the desktop from now on; an empty handler puts the desktop back.
void SetHandler(Handler handler);

} // namespace Tellwave::ShellOpen
