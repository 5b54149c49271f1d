#pragma once

// A desktop of its own for a test that drives the real program: an X server
// (Xvfb) with nothing else on it, optionally a session bus with the
// accessibility bus switched on, and the tools that press keys (xdotool) and
// take screenshots (ImageMagick's import). The program runs from a copy in a
// folder of its own, where it keeps its data files; what it hands to the
// desktop's browser is written down by a stand-in xdg-open instead.
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class DesktopSession
{
public:
    struct Options
    {
        QSize screen {1280, 1024};
        bool accessibility = false; // a session bus and the accessibility bus, switched on
    };

    DesktopSession();
    ~DesktopSession();
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // The programs a session needs that cannot be found, by package; empty
    // when all are there.
    static QString missingTools(bool accessibility);

    // Starts the X server (and the buses). An empty text when it runs, else
    // what went wrong.
    QString start(const Options &options);

    // The environment programs of this desktop run in.
    QProcessEnvironment environment() const;
    QString display() const { return m_display; }

    // Runs a program on this desktop and waits for it; its standard output.
    QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr,
                   int timeoutMs = 20000) const;

    // Presses keys through the X server, as a keyboard does: xdotool key names
    // ("Tab", "space", "alt+u"), one after the other.
    bool keys(const QStringList &keys) const;
    // Types text into the focused control.
    bool type(const QString &text) const;

    // The window that has the keyboard focus: its title and its place on the screen.
    struct Window
    {
        QString title;
        QRect geometry;
        bool valid = false;
    };
    Window focusedWindow() const;

    // The whole screen as it is now.
    QImage screenshot() const;

    // Every address the program handed to the browser so far.
    QStringList openedAddresses() const;

    // When QUILLOMAT_SCREENSHOT_DIR names a folder, keeps the screen there as name.png.
    void keepScreenshot(const QString &name) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess m_xvfb;
    QProcess m_bus;
    QString m_display;
    QString m_busAddress;
};

// A copy of the program in a folder of its own, with the report template
// beside it, so that it keeps its data files there.
class ProgramCopy
{
public:
    // False when the folder or the copies could not be made.
    bool make(const QString &program, const QString &reportTemplate);
    QString program() const;
    QString file(const QString &name) const;
    bool writeFile(const QString &name, const QByteArray &bytes) const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_program;
};
