#pragma once

#include <QFrame>

class QTimer;
class StartupHost;

// The first window of the program: shows the product's identity for two
// seconds, then opens the main window (acceptance on record) or the agreement
// window, and closes itself.
class frmSplash : public QFrame
{
    Q_OBJECT

public:
    // Client area of the window, in pixels.
    static constexpr int ClientWidth = 398;
    static constexpr int ClientHeight = 286;
    // Time from loading to the one tick that decides which window follows.
    static constexpr int TickInterval = 2000;

    explicit frmSplash(StartupHost &host, QWidget *parent = nullptr);
    ~frmSplash() override;

    // The tick of Timer1: reads the first line of the acceptance file, shows the
    // main window or the agreement window, and closes the splash. The decision is
    // taken once; a later tick (for example from an event loop that runs while
    // the main window's construction asks a question) does nothing.
    void Timer1Tick();

private:
    void loadLabels();

    StartupHost &m_host;
    QTimer *m_timer = nullptr;
    bool m_decided = false;
};
