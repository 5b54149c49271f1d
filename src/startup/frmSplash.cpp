#include "startup/frmSplash.h"

#include "desktop/Faces.h"
#include "shared/BuildInfo.h"
#include "startup/Acceptance.h"
#include "startup/StartupHost.h"
#include "startup/StartupTexts.h"
#include "startup/StartupWidgets.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>

using namespace StartupWidgets;

frmSplash::frmSplash(StartupHost &host, QWidget *parent)
    : QFrame(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
    , m_host(host)
{
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(Faces::WindowDefault());
    // A fixed dialog border without a title bar.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setFixedSize(ClientWidth, ClientHeight);

    auto *frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("fraMainFrame"));
    frame->setGeometry(5, 0, 388, 281);

    // Shadows first, so that the labels they shade lie above them.
    QLabel *titleShad = Label(frame, "lblTitleShad", {8, 9, 375, 39});
    titleShad->setFont(Faces::Font(Faces::Verdana, 18, Faces::Bold));
    SetTextColour(titleShad, ShadowGrey);
    QLabel *title = Label(frame, "lblTitle", {7, 7, 377, 33});
    title->setFont(Faces::Font(Faces::Verdana, 18, Faces::Bold));

    QLabel *psShad = Label(frame, "lblPSShad", {40, 39, 337, 33}, Qt::AlignRight);
    psShad->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));
    SetTextColour(psShad, ShadowGrey);
    QLabel *ps = Label(frame, "lblps", {78, 38, 297, 33}, Qt::AlignRight);
    ps->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));

    HorizontalLine(frame, "Line1", 8, 376, 72);
    HorizontalLine(frame, "Line1", 8, 376, 152);

    QLabel *version = Label(frame, "lblVersion", {68, 128, 198, 20}, Qt::AlignRight);
    version->setFont(Faces::Font(Faces::MsSansSerif, 12, Faces::Bold));

    Label(frame, "lblTOS", {8, 160, 369, 33})->setWordWrap(true);
    Label(frame, "lblWarning", {8, 192, 369, 69})->setWordWrap(true);
    Label(frame, "lblCopyright", {8, 248, 369, 25});

    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("Timer1"));
    m_timer->setInterval(TickInterval);
    connect(m_timer, &QTimer::timeout, this, &frmSplash::Timer1Tick);

    // Window load.
    setCursor(Qt::WaitCursor);
    loadLabels();
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    m_timer->start();
}

frmSplash::~frmSplash() = default;

void frmSplash::loadLabels()
{
    StartupWidgets::FillBrandLabels(this);
    StartupWidgets::SetLabelText(this, "lblVersion",
                                 SplashVersionText(BuildInfo::VersionMajor(), BuildInfo::VersionMinor()));
    StartupWidgets::SetLabelText(this, "lblWarning", WarningText());
}

void frmSplash::Timer1Tick()
{
    if (m_decided)
        return;
    m_decided = true;
    m_timer->stop();

    // Showing the main window may run a nested event loop (a question asked
    // while it is built); the splash stays on screen meanwhile.
    const QPointer<frmSplash> self(this);
    if (Acceptance::OpensMainWindow(Acceptance::ReadFirstLine()))
        m_host.showMainWindow();
    else
        m_host.showAbout();
    if (!self)
        return;

    unsetCursor();
    close();
}
