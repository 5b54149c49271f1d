#include "startup/frmAbout.h"

#include "desktop/Faces.h"
#include "desktop/MsgBox.h"
#include "desktop/Shell.h"
#include "desktop/WindowTitle.h"
#include "main_window/ClickLabel.h"
#include "shared/BuildInfo.h"
#include "shared/Clock.h"
#include "shared/TextFile.h"
#include "startup/Acceptance.h"
#include "startup/StartupHost.h"
#include "startup/StartupTexts.h"
#include "startup/StartupWidgets.h"
#include "startup/SysInfo.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

using namespace StartupWidgets;

namespace {
QPushButton *Button(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *btn = new QPushButton(caption, parent);
    btn->setObjectName(QLatin1String(name));
    btn->setGeometry(geometry);
    btn->setAutoDefault(false);
    Faces::FitCaption(btn, Faces::SmallestCaptionSize);
    return btn;
}
} // namespace

frmAbout::frmAbout(StartupHost &host, QWidget *parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_host(host)
{
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(Faces::WindowDefault());
    // At first start the title is empty, and so it is shown.
    WindowTitle::KeepEmptyTitleEmpty(this);

    buildAboutLayout();
    buildAgreementControls();

    // Load sequence.
    fillAboutLabels();
    setWindowTitle(BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::AppTitle());
    setOuterSize({OuterWidth, AboutOuterHeight});
    loadAcceptance();

    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

frmAbout::~frmAbout() = default;

void frmAbout::buildAboutLayout()
{
    QLabel *titleShad = Label(this, "lblTitleShad", {10, 2, 335, 39});
    titleShad->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold));
    SetTextColour(titleShad, ShadowGrey);
    Label(this, "lblTitle", {8, 0, 337, 33})->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold));

    QLabel *psShad = Label(this, "lblPSShad", {34, 33, 337, 33}, Qt::AlignRight);
    psShad->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));
    SetTextColour(psShad, ShadowGrey);
    Label(this, "lblps", {72, 31, 297, 33}, Qt::AlignRight)
        ->setFont(Faces::Font(Faces::Verdana, 20.25, Faces::Bold | Faces::Italic));

    for (const int y : {72, 168, 208})
        HorizontalLine(this, "Line1", 8, 369, y);

    Label(this, "lblVersion", {152, 112, 129, 15}, Qt::AlignRight);

    // The copyright line is a link to the partner site, for the mouse and the keyboard alike.
    m_copyright = new ClickLabel(this);
    m_copyright->setObjectName(QStringLiteral("lblCopyright"));
    m_copyright->setGeometry(16, 128, 265, 17);
    m_copyright->setTextFormat(Qt::PlainText);
    m_copyright->setAlignment(Qt::AlignRight | Qt::AlignTop);
    m_copyright->setKind(ClickLabel::Kind::Link);
    m_copyright->setFocusMarkColour(QColor(0, 0, 255));
    m_copyright->setFont(Faces::Font(Faces::MsSansSerif, 8.25, Faces::Underline));
    SetTextColour(m_copyright, QColor(0, 0, 255));
    m_copyright->setCursor(Qt::PointingHandCursor);
    m_copyright->setAccessibleDescription(QStringLiteral("Opens the home page of ") + BuildInfo::CompanyName());
    connect(m_copyright, &ClickLabel::clicked, this,
            [] { Shell::Open(QStringLiteral("http://") + BuildInfo::PartnerHost()); });

    Label(this, "lblCompany", {88, 144, 193, 17}, Qt::AlignRight);
    Label(this, "lblTOS", {8, 173, 281, 33})->setWordWrap(true);

    QPushButton *readEula = Button(this, "cmdReadEULA", QStringLiteral("Read EULA"), {296, 176, 81, 23});
    connect(readEula, &QPushButton::clicked, this, &frmAbout::ShowAgreement);

    QPushButton *sysInfo = Button(this, "cmdSysInfo", QStringLiteral("&System Info..."), {296, 220, 81, 23});
    connect(sysInfo, &QPushButton::clicked, this, [this]() { StartSysInfo(m_host.sysInfoPlatform(), this); });

    QLabel *warning = Label(this, "lblWarning", {8, 216, 282, 71});
    warning->setWordWrap(true);
    SetTextColour(warning, Qt::black);
    warning->setText(WarningText());

    QPushButton *ok = Button(this, "cmdOK", QStringLiteral("OK"), {296, 260, 81, 23});
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    sysInfo->setAccessibleDescription(QStringLiteral("Starts the system information viewer"));
    readEula->setAccessibleDescription(QStringLiteral("Shows the End User License Agreement"));
    ok->setFocus();

    m_aboutControls = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
}

void frmAbout::buildAgreementControls()
{
    // Below the visible area of the about layout until ShowAgreement moves it up.
    m_eula = new QPlainTextEdit(this);
    m_eula->setObjectName(QStringLiteral("tbEULA"));
    m_eula->setGeometry(3, 296, 377, 73);
    m_eula->setReadOnly(true);
    m_eula->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_eula->setTabChangesFocus(true);
    m_eula->setAccessibleName(QStringLiteral("End User License Agreement"));
    m_eula->hide();

    m_accept = new QRadioButton(QStringLiteral("Accept"), this);
    m_accept->setObjectName(QStringLiteral("OptAccept"));
    m_accept->setGeometry(40, 376, 105, 17);

    m_decline = new QRadioButton(QStringLiteral("Decline"), this);
    m_decline->setObjectName(QStringLiteral("OptDecline"));
    m_decline->setGeometry(120, 376, 81, 17);
    m_decline->setChecked(true);

    m_continue = Button(this, "cmdEULAContinue", QStringLiteral("Continue"), {232, 376, 97, 17});
    connect(m_continue, &QPushButton::clicked, this, &frmAbout::continueClicked);
}

void frmAbout::fillAboutLabels()
{
    StartupWidgets::FillBrandLabels(this);
    StartupWidgets::SetLabelText(
        this, "lblVersion",
        FullVersionText(BuildInfo::VersionMajor(), BuildInfo::VersionMinor(), BuildInfo::VersionRevision()));
    StartupWidgets::SetLabelText(this, "lblCompany", RightsReservedText());
}

void frmAbout::loadAcceptance()
{
    // Without a readable file the agreement is shown; an empty file only leaves
    // the title empty.
    const TextFile::ReadResult read = TextFile::ReadBytes(Acceptance::FilePath());
    if (!read.ok())
        ShowAgreement();

    QString firstLine;
    if (read.ok()) {
        const QStringList lines = TextFile::SplitLines(read.bytes);
        if (!lines.isEmpty())
            firstLine = lines.first();
    }
    setWindowTitle(firstLine.trimmed());
}

void frmAbout::setOuterSize(const QSize &outer)
{
    m_outerSize = outer;
    setFixedSize(outer.shrunkBy(DialogFrame));
}

bool frmAbout::acceptanceOnRecord() const { return Acceptance::AcceptanceOnRecord(windowTitle()); }

void frmAbout::ShowAgreement()
{
    setOuterSize({OuterWidth, AgreementOuterHeight});
    if (acceptanceOnRecord()) {
        m_accept->hide();
        m_decline->hide();
    }
    // The text box shows line ends as LF; the text itself keeps its CR LF pairs.
    m_eula->setPlainText(AgreementText(BuildInfo::CompanyName()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_eula->setGeometry(3, 3, m_eula->width(), 364);
    m_eula->show();
    m_eula->raise();
    // What the text covers takes no focus and is not read out.
    for (QWidget *covered : std::as_const(m_aboutControls))
        covered->hide();
    setAccessibleName(QStringLiteral("End User License Agreement"));
    m_eula->setFocus();
}

void frmAbout::continueClicked()
{
    if (acceptanceOnRecord()) {
        close();
        return;
    }
    if (m_accept->isChecked()) {
        // A failed write is not reported: the main window still opens, and the
        // next start asks again.
        Acceptance::WriteAcceptance(Clock::Now());
        setWindowTitle(Acceptance::AcceptanceLine(Clock::Now()));
        close();
        return;
    }
    MsgBox::Show(DeclineMessage(), BuildInfo::AppTitle(), MsgBox::Buttons::Ok, this);
    Acceptance::DeleteAcceptance();
    m_host.closeMainWindow();
    close();
}

void frmAbout::closeEvent(QCloseEvent *event)
{
    // Closing is never refused; with acceptance on record the main window follows.
    event->accept();
    if (acceptanceOnRecord())
        m_host.showMainWindow();
}

void frmAbout::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the window as its close button does; Return and Enter
    // press the focused button, as Space does.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto *focused = qobject_cast<QPushButton *>(focusWidget()); focused && focused->isVisible()) {
            focused->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}
