#pragma once

class SysInfoPlatform;

// What the splash and the agreement/about window ask of the program's window
// bookkeeping. AppWindows is the real one; tests may put their own in its place.
class StartupHost
{
public:
    virtual ~StartupHost() = default;

    // Creates the main window when there is none, then enables and shows it.
    virtual void showMainWindow() = 0;
    // Closes the main window when it is open.
    virtual void closeMainWindow() = 0;
    virtual bool isMainWindowOpen() const = 0;
    // Shows the agreement/about window, creating it when none is open.
    virtual void showAbout() = 0;
    // Registry, system information viewer and program start for "System Info".
    virtual const SysInfoPlatform &sysInfoPlatform() const = 0;
};
