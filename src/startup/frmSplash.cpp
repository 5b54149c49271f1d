#include "startup/frmSplash.h"

#include "shared/BuildInfo.h"
#include "shared/Faces.h"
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
    setFont(Faces::windowDefault());
    // A fixed dialog border without a title bar.
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setFixedSize(ClientWidth, ClientHeight);
    // The splash has no title bar; assistive technology reads the program's title.
    setAccessibleName(BuildInfo::appTitle());

    auto *frame = new QGroupBox(this);
    frame->setObjectName(QStringLiteral("fraMainFrame"));
    frame->setGeometry(5, 0, 388, 281);

    // Shadows first, so that the labels they shade lie above them.
    QLabel *titleShad = label(frame, "lblTitleShad", {8, 9, 375, 39});
    titleShad->setFont(Faces::font(Faces::Verdana, 18, Faces::Bold));
    setTextColour(titleShad, ShadowGrey);
    QLabel *title = label(frame, "lblTitle", {7, 7, 377, 33});
    title->setFont(Faces::font(Faces::Verdana, 18, Faces::Bold));

    QLabel *psShad = label(frame, "lblPSShad", {40, 39, 337, 33}, Qt::AlignRight);
    psShad->setFont(Faces::font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));
    setTextColour(psShad, ShadowGrey);
    QLabel *ps = label(frame, "lblps", {78, 38, 297, 33}, Qt::AlignRight);
    ps->setFont(Faces::font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));

    horizontalLine(frame, "Line1", 8, 376, 72);
    horizontalLine(frame, "Line1", 8, 376, 152);

    QLabel *version = label(frame, "lblVersion", {68, 128, 198, 20}, Qt::AlignRight);
    version->setFont(Faces::font(Faces::MsSansSerif, 12, Faces::Bold));

    label(frame, "lblTOS", {8, 160, 369, 33})->setWordWrap(true);
    label(frame, "lblWarning", {8, 192, 369, 69})->setWordWrap(true);
    label(frame, "lblCopyright", {8, 248, 369, 25});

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
    StartupWidgets::fillBrandLabels(this);
    StartupWidgets::setLabelText(this, "lblVersion",
                                 SplashVersionText(BuildInfo::versionMajor(), BuildInfo::versionMinor()));
    StartupWidgets::setLabelText(this, "lblWarning", WarningText());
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
