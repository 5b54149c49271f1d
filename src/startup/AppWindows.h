#pragma once

#include "startup/StartupHost.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class MainForm;
class frmAbout;
class frmSplash;

// Owns the single instances of the program's windows: starts with the splash,
// and shows the main window or the agreement/about window on request. Every
// window is created on its first showing and deletes itself when it closes.
class AppWindows : public QObject, public StartupHost
{
    Q_OBJECT

public:
    // serviceAddress: where the main window's requests go (the run's choice,
    // see ChooseServiceAddress); empty: the build's.
    explicit AppWindows(const QString &serviceAddress = QString(), QObject *parent = nullptr);
    // Deletes the windows that are still open.
    ~AppWindows() override;

    // Shows the splash, which then opens the main window or the agreement window.
    void start();

    void showMainWindow() override;
    void closeMainWindow() override;
    bool isMainWindowOpen() const override;
    void showAbout() override;
    const SysInfoPlatform &sysInfoPlatform() const override;

    // Puts another registry and program starter behind "System Info" (tests).
    void setSysInfoPlatform(std::unique_ptr<SysInfoPlatform> platform);

    frmSplash *splash() const;
    frmAbout *about() const;
    MainForm *mainWindow() const;

private:
    QPointer<frmSplash> m_splash;
    QPointer<frmAbout> m_about;
    QPointer<MainForm> m_main;
    QString m_serviceAddress;
    std::unique_ptr<SysInfoPlatform> m_sysInfo;
};
