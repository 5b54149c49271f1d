#include "DesktopSession.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString Tool(const QString &name)
{
    // The machine's own tools first: a python of its own in PATH lacks the
    // distribution's accessibility module.
    for (const QString &folder : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
        const QString path = folder + QLatin1Char('/') + name;
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(name);
}

// Reads the first line a starting program prints, within timeoutMs.
QByteArray FirstLine(QProcess &process, int timeoutMs)
{
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (process.canReadLine())
            return process.readLine().trimmed();
        if (process.state() == QProcess::NotRunning)
            break;
        process.waitForReadyRead(100);
    }
    return line;
}

void Stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

DesktopSession::DesktopSession() = default;

DesktopSession::~DesktopSession()
{
    // The accessibility bus goes with the session bus it was started from.
    Stop(m_bus);
    Stop(m_xvfb);
}

QString DesktopSession::missingTools(bool accessibility)
{
    QStringList missing;
    auto need = [&missing](const QString &tool, const char *package) {
        if (Tool(tool).isEmpty())
            missing.append(tool + QStringLiteral(" (") + QLatin1String(package) + QLatin1Char(')'));
    };
    need(QStringLiteral("Xvfb"), "xvfb");
    need(QStringLiteral("xdotool"), "xdotool");
    need(QStringLiteral("import"), "imagemagick");
    if (accessibility) {
        need(QStringLiteral("dbus-daemon"), "dbus-daemon");
        need(QStringLiteral("dbus-send"), "dbus-bin");
        if (!QFileInfo(QStringLiteral("/usr/libexec/at-spi-bus-launcher")).isExecutable()
            && Tool(QStringLiteral("at-spi-bus-launcher")).isEmpty())
            missing.append(QStringLiteral("at-spi-bus-launcher (at-spi2-core)"));
        const QString python = Tool(QStringLiteral("python3"));
        if (python.isEmpty()) {
            missing.append(QStringLiteral("python3 (python3)"));
        } else {
            QProcess probe;
            probe.start(python, {QStringLiteral("-c"), QStringLiteral("import pyatspi")});
            if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
                missing.append(QStringLiteral("the pyatspi module of ") + python
                               + QStringLiteral(" (python3-pyatspi)"));
        }
    }
    return missing.join(QStringLiteral(", "));
}

QString DesktopSession::start(const Options &options)
{
    m_dir.reset(new QTemporaryDir);
    if (!m_dir->isValid())
        return QStringLiteral("no temporary folder");
    QDir root(m_dir->path());
    for (const char *folder : {"runtime", "home", "bin"}) {
        if (!root.mkpath(QLatin1String(folder)))
            return QStringLiteral("cannot make ") + root.filePath(QLatin1String(folder));
    }
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The browser of this desktop writes down what it was asked to open.
    QFile opener(root.filePath(QStringLiteral("bin/xdg-open")));
    if (!opener.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the stand-in xdg-open");
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + root.filePath(QStringLiteral("opened.txt")).toUtf8()
                 + "'\n");
    opener.close();
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Xvfb picks a free display and names it once it is ready; the root is
    // white, so that nothing of the program can be mistaken for it.
    m_xvfb.setProgram(Tool(QStringLiteral("Xvfb")));
    m_xvfb.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(options.screen.width()).arg(options.screen.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-wr")});
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.setStandardErrorFile(QProcess::nullDevice());
    m_xvfb.start();
    const QByteArray number = FirstLine(m_xvfb, 15000);
    if (number.isEmpty())
        return QStringLiteral("Xvfb did not start");
    m_display = QLatin1Char(':') + QString::fromLatin1(number);

    if (!options.accessibility)
        return {};

    // A session bus of its own; the accessibility bus is started from it and
    // switched on, as a screen reader does when it starts.
    m_bus.setProgram(Tool(QStringLiteral("dbus-daemon")));
    m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QProcessEnvironment busEnvironment = environment();
    m_bus.setProcessEnvironment(busEnvironment);
    m_bus.setStandardErrorFile(QProcess::nullDevice());
    m_bus.start();
    m_busAddress = QString::fromUtf8(FirstLine(m_bus, 15000));
    if (m_busAddress.isEmpty())
        return QStringLiteral("the session bus did not start");
    int exitCode = -1;
    run(Tool(QStringLiteral("dbus-send")),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--dest=org.a11y.Bus"),
         QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Set"),
         QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:IsEnabled"),
         QStringLiteral("variant:boolean:true")},
        &exitCode);
    if (exitCode != 0)
        return QStringLiteral("the accessibility bus could not be switched on");
    return {};
}

QProcessEnvironment DesktopSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QDir root(m_dir ? m_dir->path() : QDir::tempPath());
    for (const char *name : {"WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QUILLOMAT_SERVICE",
                             "SESSION_MANAGER", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("PATH"),
               root.filePath(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.remove(QStringLiteral("BROWSER"));
    if (m_busAddress.isEmpty())
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    else
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return env;
}

QByteArray DesktopSession::run(const QString &program, const QStringList &arguments, int *exitCode, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program.contains(QLatin1Char('/')) ? program : Tool(program), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (exitCode)
        *exitCode = finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

bool DesktopSession::keys(const QStringList &keys) const
{
    int exitCode = -1;
    run(QStringLiteral("xdotool"),
        QStringList {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} + keys, &exitCode);
    return exitCode == 0;
}

bool DesktopSession::type(const QString &text) const
{
    int exitCode = -1;
    run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text},
        &exitCode);
    return exitCode == 0;
}

DesktopSession::Window DesktopSession::focusedWindow() const
{
    Window window;
    int exitCode = -1;
    const QByteArray shell = run(
        QStringLiteral("xdotool"),
        {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowgeometry"), QStringLiteral("--shell")}, &exitCode);
    if (exitCode != 0)
        return window;
    int x = 0, y = 0, width = 0, height = 0;
    for (const QByteArray &line : shell.split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() != 2)
            continue;
        const int value = pair.at(1).toInt();
        if (pair.at(0) == "X")
            x = value;
        else if (pair.at(0) == "Y")
            y = value;
        else if (pair.at(0) == "WIDTH")
            width = value;
        else if (pair.at(0) == "HEIGHT")
            height = value;
    }
    const QByteArray title = run(QStringLiteral("xdotool"),
                                 {QStringLiteral("getwindowfocus"), QStringLiteral("getwindowname")}, &exitCode);
    window.title = QString::fromUtf8(title).trimmed();
    window.geometry = QRect(x, y, width, height);
    window.valid = width > 0 && height > 0;
    return window;
}

QImage DesktopSession::screenshot() const
{
    int exitCode = -1;
    const QByteArray png = run(QStringLiteral("import"),
                               {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}, &exitCode);
    if (exitCode != 0)
        return {};
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

QStringList DesktopSession::openedAddresses() const
{
    if (!m_dir)
        return {};
    QFile log(QDir(m_dir->path()).filePath(QStringLiteral("opened.txt")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void DesktopSession::keepScreenshot(const QString &name) const
{
    const QString folder = qEnvironmentVariable("QUILLOMAT_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    screenshot().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

bool ProgramCopy::make(const QString &program, const QString &reportTemplate)
{
    m_dir.reset(new QTemporaryDir);
    if (!m_dir->isValid())
        return false;
    m_program = file(QFileInfo(program).fileName());
    return QFile::copy(program, m_program) && QFile::copy(reportTemplate, file(QFileInfo(reportTemplate).fileName()))
        && QFile::setPermissions(m_program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ProgramCopy::program() const { return m_program; }

QString ProgramCopy::file(const QString &name) const { return QDir(m_dir->path()).filePath(name); }

bool ProgramCopy::writeFile(const QString &name, const QByteArray &bytes) const
{
    QFile out(file(name));
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}
