#include "startup/AppWindows.h"

#include "main_window/MainForm.h"
#include "shared/BuildInfo.h"
#include "startup/SysInfo.h"
#include "startup/frmAbout.h"
#include "startup/frmSplash.h"

AppWindows::AppWindows(const QString &serviceAddress, QObject *parent)
    : QObject(parent)
    , m_serviceAddress(serviceAddress.isEmpty() ? BuildInfo::ServiceAddress() : serviceAddress)
    , m_sysInfo(CreateSysInfoPlatform())
{
}

AppWindows::~AppWindows()
{
    // Windows that are still there refer to this object; they go first.
    delete m_splash.data();
    delete m_about.data();
    delete m_main.data();
}

void AppWindows::start()
{
    if (!m_splash)
        m_splash = new frmSplash(*this);
    m_splash->show();
}

void AppWindows::showMainWindow()
{
    const bool first = !m_main;
    if (first) {
        m_main = new MainForm(m_serviceAddress);
        connect(m_main, &MainForm::aboutRequested, this, &AppWindows::showAbout);
    }
    m_main->setEnabled(true);
    m_main->show();
    m_main->raise();
    // The data files are read once the window is up: an update offer is asked
    // over it, and a request for the main window meanwhile finds it there.
    if (first)
        m_main->loadDataFiles();
}

void AppWindows::closeMainWindow()
{
    if (m_main)
        m_main->close();
}

bool AppWindows::isMainWindowOpen() const { return m_main && m_main->isVisible(); }

void AppWindows::showAbout()
{
    if (!m_about)
        m_about = new frmAbout(*this);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

frmSplash *AppWindows::splash() const { return m_splash; }
frmAbout *AppWindows::about() const { return m_about; }
MainForm *AppWindows::mainWindow() const { return m_main; }

const SysInfoPlatform &AppWindows::sysInfoPlatform() const { return *m_sysInfo; }

void AppWindows::setSysInfoPlatform(std::unique_ptr<SysInfoPlatform> platform)
{
    m_sysInfo = platform ? std::move(platform) : CreateSysInfoPlatform();
}
