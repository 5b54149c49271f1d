#pragma once

#include <QString>

#include <functional>

// The shell's open action: a web address or a file goes to the desktop, which
// opens it in its default program. The result is not examined; a failure is
// silent. Tests replace the handler to see what would have been opened.
namespace Shell {

void Open(const QString &target);

using Handler = std::function<void(const QString &target)>;
// Replaces the desktop for the rest of the run; an empty handler restores it.
void SetHandler(Handler handler);

} // namespace Shell
