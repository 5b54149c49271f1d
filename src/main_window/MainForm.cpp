#include "main_window/MainForm.h"

#include "desktop/Faces.h"
#include "desktop/MsgBox.h"
#include "desktop/PlainText.h"
#include "desktop/Shell.h"
#include "main_window/ClickLabel.h"
#include "main_window/EngineCaptions.h"
#include "main_window/FocusOrder.h"
#include "main_window/HandCursor.h"
#include "main_window/Hover.h"
#include "main_window/LiveLabel.h"
#include "main_window/SharpPictures.h"
#include "main_window/SkinnerMod.h"
#include "profiles/Links.h"
#include "profiles/Selection.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/Request.h"
#include "service_client/Winsock.h"
#include "shared/BuildInfo.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <iterator>

namespace {

// Layouts are kept in twips, as designed; on screen 15 twips make a pixel.
constexpr int TwipsPerPixel = 15;
QRect Twips(int left, int top, int width, int height)
{
    return QRect(left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel, height / TwipsPerPixel);
}

// The window's face: MS Sans Serif, or what stands in for it in every window.
QFont SansSerifFont(qreal pointSize) { return Faces::Font(Faces::MsSansSerif, pointSize); }

QFont LinkFont()
{
    QFont font = SansSerifFont(8.25);
    font.setBold(true);
    font.setUnderline(true);
    return font;
}

template <typename Widget>
Widget *Make(QWidget *parent, const char *name, const QRect &geometry)
{
    auto *widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const QRect &geometry, const QString &caption,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop)
{
    auto *label = Make<QLabel>(parent, name, geometry);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setAlignment(alignment);
    return label;
}

ClickLabel *MakeClickLabel(QWidget *parent, const char *name, const QRect &geometry, const QString &caption,
                           Qt::Alignment alignment = Qt::AlignCenter)
{
    auto *label = Make<ClickLabel>(parent, name, geometry);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setAlignment(alignment);
    return label;
}

QString CheckBoxText(const QString &caption)
{
    // A check box would take "&" as the mark of a shortcut key.
    QString text = caption;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// A check box's state as a slot's tick state.
TickState TickStateOf(const QCheckBox *box)
{
    switch (box->checkState()) {
    case Qt::Checked: return TickState::Ticked;
    case Qt::PartiallyChecked: return TickState::Greyed;
    case Qt::Unchecked: break;
    }
    return TickState::Clear;
}

} // namespace

MainForm::MainForm(const QString &serviceAddress, QWidget *parent)
    : QWidget(parent)
    , m_session(*this, serviceAddress, this)
{
    setObjectName(QStringLiteral("MainForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(BuildInfo::AppTitle());
    setWindowIcon(QIcon(QStringLiteral(":/quillomat.png")));
    setFont(SansSerifFont(8.25));

    buildControls();
    buildMenus();
    construct();
}

MainForm::~MainForm() = default;

void MainForm::buildControls()
{
    // The skin and the controls on its frame and header.
    picMainSkin = Make<QLabel>(this, "picMainSkin", QRect(0, 0, 636, 469));
    // The outline is cut from the picture at its designed size; a screen with
    // more device pixels shows the drawing made for it.
    const qreal pixelRatio = devicePixelRatioF();
    m_skin = QImage(QStringLiteral(":/skin.bmp"));
    picMainSkin->setPixmap(SharpPixmap(QStringLiteral(":/skin.bmp"), pixelRatio));
    picMainSkin->setFrameShape(QFrame::Box);

    lblProvidedBy = MakeClickLabel(picMainSkin, "lblProvidedBy", Twips(480, 360, 3975, 615), BuildInfo::SponsorName());
    QFont providedFont = SansSerifFont(18);
    providedFont.setBold(true);
    lblProvidedBy->setFont(providedFont);
    lblProvidedBy->setCursor(HandCursor());
    setColours(lblProvidedBy, QColor(), QColor(0, 0, 255));

    Label2 = MakeClickLabel(picMainSkin, "Label2", Twips(240, 240, 615, 135), QString());

    Picture1 = Make<ClickLabel>(picMainSkin, "Picture1", Twips(240, 240, 4485, 825));
    Picture1->setPixmap(SharpPixmap(QStringLiteral(":/logo-highlight.bmp"), pixelRatio));
    Picture1->hide();

    auto *busyBar = new LiveLabel(LiveLabel::Kind::Progress, picMainSkin);
    busyBar->setObjectName(QStringLiteral("Bar1"));
    busyBar->setGeometry(Twips(6000, 1080, 1215, 60));
    // Full once a further tick no longer widens it.
    int fullWidth = 0;
    while (NextBarWidth(fullWidth) != fullWidth)
        fullWidth = NextBarWidth(fullWidth);
    busyBar->setFullWidth(fullWidth);
    Bar1 = busyBar;
    setColours(Bar1, QColor(255, 255, 192), QColor());
    Bar1->hide();

    lblCount = new LiveLabel(LiveLabel::Kind::Status, picMainSkin);
    lblCount->setObjectName(QStringLiteral("lblCount"));
    lblCount->setGeometry(Twips(5880, 840, 2655, 255));
    lblCount->setTextFormat(Qt::PlainText);
    lblCount->setAlignment(Qt::AlignCenter);
    // The count line is drawn for a narrow face; where the desktop's face is
    // wider, a smaller size keeps the whole line in its place.
    QFont countFont = font();
    const auto widest = [&countFont] {
        const QFontMetrics metrics(countFont);
        return qMax(metrics.horizontalAdvance(SelectedCountText(EngineSlotCount)),
                    metrics.horizontalAdvance(UnencryptedServiceWarning()));
    };
    while (countFont.pointSizeF() > 6 && widest() > lblCount->width())
        countFont.setPointSizeF(countFont.pointSizeF() - 0.25);
    lblCount->setFont(countFont);
    setColours(lblCount, QColor(), QColor(255, 255, 0));

    lblAbout = MakeClickLabel(picMainSkin, "lblAbout", Twips(8520, 480, 255, 255), QStringLiteral("?"));
    lblExit = MakeClickLabel(picMainSkin, "lblExit", Twips(8880, 480, 255, 255), QStringLiteral("X"));

    // The engine panel.
    FrameSE = Make<QFrame>(this, "FrameSE", Twips(480, 1440, 8415, 5175));
    FrameSE->setFrameShape(QFrame::NoFrame);

    lblURL = MakeLabel(FrameSE, "lblURL", Twips(840, 240, 1815, 255), QStringLiteral("URL / Web Address:"));
    lblhttp = MakeLabel(FrameSE, "lblhttp", Twips(285, 510, 495, 255), QStringLiteral("http://"));
    tbSubmit = Make<QLineEdit>(FrameSE, "tbSubmit", Twips(840, 480, 2775, 285));
    lblEmail = MakeLabel(FrameSE, "lblEmail", Twips(3960, 240, 1935, 255), QStringLiteral("Your Email Address:"));
    tbEmail = Make<QLineEdit>(FrameSE, "tbEmail", Twips(3960, 480, 2775, 285));
    lblGo = MakeClickLabel(FrameSE, "lblGo", Twips(6960, 480, 975, 240), QStringLiteral("Submit"));

    for (int i = 0; i < 3; ++i) {
        static const int lineTops[] = {840, 3840, 4560};
        auto *line = Make<QFrame>(
            FrameSE, "", QRect(360 / TwipsPerPixel, lineTops[i] / TwipsPerPixel, (7920 - 360) / TwipsPerPixel, 1));
        line->setObjectName(QStringLiteral("Line%1").arg(i + 1));
        setColours(line, QColor(128, 128, 128), QColor());
        Lines.append(line);
    }

    // The slots fill four columns top to bottom, as many rows as the count needs.
    static const int columnLefts[] = {240, 2280, 4440, 6480};
    constexpr int columns = int(std::size(columnLefts));
    const EngineSlots &slots = m_session.engineSlots();
    const int rows = (slots.count() + columns - 1) / columns;
    m_engineRows = rows;
    for (int slot = 0; slot < slots.count(); ++slot) {
        const int column = slot / rows;
        const int row = slot % rows;
        auto *box = Make<QCheckBox>(FrameSE, "", Twips(columnLefts[column], 960 + 240 * row, 1815, 255));
        box->setObjectName(QStringLiteral("ChkSearchEngine_%1").arg(slot));
        box->setText(CheckBoxText(slots.at(slot).caption));
        box->setCheckState(slots.at(slot).isSelected() ? Qt::Checked : Qt::Unchecked);
        connect(box, &QCheckBox::stateChanged, this, [this, box, slot](int state) {
            // The greyed state is the program's alone; a click leaves it for good.
            if (state != Qt::PartiallyChecked)
                box->setTristate(false);
            m_session.setTickState(slot, TickStateOf(box));
            ShowSelectedCount();
        });
        ChkSearchEngine.append(box);
    }

    lblUpdate = MakeClickLabel(FrameSE, "lblUpdate", Twips(2040, 3480, 1215, 240), QStringLiteral("Update"));
    lblCheckAll = MakeClickLabel(FrameSE, "lblCheckAll", Twips(3660, 3480, 1215, 240), QStringLiteral("Check All"));
    lblUncheckAll = MakeClickLabel(FrameSE, "lblUncheckAll", Twips(5220, 3480, 1215, 240),
                                   QStringLiteral("Uncheck All"));
    Label1 = MakeLabel(FrameSE, "Label1", Twips(960, 4080, 615, 255), QStringLiteral("Search"),
                       Qt::AlignRight | Qt::AlignTop);
    lblNorvexa = MakeClickLabel(FrameSE, "lblNorvexa", Twips(1680, 4080, 1455, 255),
                                BuildInfo::CompanyName() + QLatin1Char(':'), Qt::AlignLeft | Qt::AlignTop);
    lblNorvexa->setFont(LinkFont());
    lblNorvexa->setCursor(HandCursor());
    tbSearchNorvexa = Make<QLineEdit>(FrameSE, "tbSearchNorvexa", Twips(3240, 4030, 2775, 285));
    lblSearch = MakeClickLabel(FrameSE, "lblSearch", Twips(6240, 4035, 1095, 240), QStringLiteral("Search"));
    lblAdTitle = MakeClickLabel(FrameSE, "lblAdTitle", Twips(360, 4635, 7575, 255), BuildInfo::SponsorName(),
                                Qt::AlignLeft | Qt::AlignTop);
    lblAdTitle->setFont(LinkFont());
    lblAdTitle->setCursor(HandCursor());
    lblAdMessage = MakeLabel(FrameSE, "lblAdMessage", Twips(360, 4860, 7695, 255),
                             QStringLiteral("A word from our sponsor....."));
    setColours(lblAdMessage, QColor(255, 255, 255), QColor());
    setColours(lblNorvexa, QColor(), QColor(0, 0, 255));
    setColours(lblAdTitle, QColor(), QColor(0, 0, 255));

    timWinSk = new QTimer(this);
    timWinSk->setObjectName(QStringLiteral("timWinSk"));
    timWinSk->setInterval(100);
    connect(timWinSk, &QTimer::timeout, this, &MainForm::timWinSkTick);

    // What the controls do.
    connect(lblGo, &ClickLabel::clicked, this, [this] {
        openPartnerHomePage();
        SubmitSite();
    });
    connect(tbSubmit, &QLineEdit::returnPressed, this, &MainForm::SubmitSite);
    connect(tbEmail, &QLineEdit::returnPressed, this, &MainForm::SubmitSite);
    connect(lblUpdate, &ClickLabel::clicked, this, &MainForm::StartProfileUpdate);
    connect(lblCheckAll, &ClickLabel::clicked, this, &MainForm::CheckAllEngines);
    connect(lblUncheckAll, &ClickLabel::clicked, this, &MainForm::UncheckAllEngines);
    connect(lblAdTitle, &ClickLabel::clicked, this, &MainForm::openSponsorLink);
    connect(lblProvidedBy, &ClickLabel::clicked, this, &MainForm::openPartnerHomePage);
    connect(Picture1, &ClickLabel::clicked, this, &MainForm::openPartnerHomePage);
    connect(lblNorvexa, &ClickLabel::clicked, this, &MainForm::openPartnerHomePage);
    connect(Label2, &ClickLabel::clicked, this, &MainForm::openPartnerHomePage);
    connect(lblAbout, &ClickLabel::clicked, this, &MainForm::aboutRequested);
    connect(lblExit, &ClickLabel::clicked, this, &QWidget::close);
    connect(lblSearch, &ClickLabel::clicked, this, &MainForm::runSearch);
    connect(tbSearchNorvexa, &QLineEdit::returnPressed, this, &MainForm::runSearch);

    // Mouse moves over the surfaces and the highlighted labels drive the hover colours.
    const QList<QWidget *> tracked = {picMainSkin,   FrameSE, lblExit,   lblAbout,   lblUpdate,  lblCheckAll,
                                      lblUncheckAll, lblGo,   lblSearch, lblNorvexa, lblAdTitle, lblProvidedBy};
    for (QWidget *widget : tracked) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }

    buildKeyboardAccess();
}

void MainForm::buildKeyboardAccess()
{
    // The picture buttons and links take the focus from the keyboard; the logo's
    // corner spot and the highlight picture do what the logo's hot zone does
    // and stay out of the way.
    for (ClickLabel *link : {lblNorvexa, lblAdTitle, lblProvidedBy, Label2, Picture1})
        link->setKind(ClickLabel::Kind::Link);
    Label2->setFocusPolicy(Qt::NoFocus);
    Picture1->setFocusPolicy(Qt::NoFocus);
    for (ClickLabel *button : {lblAbout, lblExit, lblUpdate, lblCheckAll, lblUncheckAll, lblGo, lblSearch})
        button->setFocusMarkColour(QColor(0, 0, 102));
    lblNorvexa->setFocusMarkColour(QColor(0, 0, 255));
    lblAdTitle->setFocusMarkColour(QColor(0, 0, 255));
    // The logo shows its focus as the mouse finds it: lit up, and framed in the header's gold.
    lblProvidedBy->setFocusMarkColour(QColor(254, 203, 2));
    connect(lblProvidedBy, &ClickLabel::focusChanged, Picture1, &QWidget::setVisible);

    // The window's own keys, shown in the tool tips of what they press.
    lblGo->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    lblUpdate->setShortcut(QKeySequence(Qt::ALT | Qt::Key_U));
    lblCheckAll->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    lblUncheckAll->setShortcut(QKeySequence(Qt::ALT | Qt::Key_N));
    lblSearch->setShortcut(QKeySequence(Qt::ALT | Qt::Key_E));
    lblAbout->setShortcut(QKeySequence(Qt::ALT | Qt::Key_A));
    lblExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));

    // Tab follows the layout: address, e-mail, the engines row by row, the
    // commands under them, Submit, the search line, the links and the marks
    // on the skin; the address box has the first focus.
    QList<QWidget *> order {tbSubmit, tbEmail};
    for (const int slot : EngineTabOrder(int(ChkSearchEngine.size()), m_engineRows))
        order.append(ChkSearchEngine.at(slot));
    order.append({lblUpdate, lblCheckAll, lblUncheckAll, lblGo, tbSearchNorvexa, lblSearch, lblNorvexa, lblAdTitle,
                  lblProvidedBy, lblAbout, lblExit});
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    tbSubmit->setFocus();
    // The arrow keys move between the engine boxes as they lie.
    for (QCheckBox *box : std::as_const(ChkSearchEngine))
        box->installEventFilter(this);

    nameControls();
}

void MainForm::nameControls()
{
    // What assistive technology reads: the caption a control shows, or what
    // its picture says, and what it does.
    auto describe = [](QWidget *widget, const QString &name, const QString &description) {
        if (!name.isNull())
            widget->setAccessibleName(name);
        widget->setAccessibleDescription(description);
    };
    const QString partner = BuildInfo::CompanyName();
    describe(tbSubmit, QStringLiteral("URL / Web Address"),
             QStringLiteral("The address of the site to submit, without http://"));
    describe(tbEmail, QStringLiteral("Your Email Address"), QStringLiteral("The contact address sent with the site"));
    describe(tbSearchNorvexa, QStringLiteral("Search ") + partner, QStringLiteral("Words to search for on ") + partner);
    lblURL->setBuddy(tbSubmit);
    lblEmail->setBuddy(tbEmail);
    Label1->setBuddy(tbSearchNorvexa);

    describe(lblGo, QStringLiteral("Submit"), QStringLiteral("Submits the site to the ticked search engines"));
    describe(lblUpdate, QStringLiteral("Update"), QStringLiteral("Fetches the latest list of search engines"));
    describe(lblCheckAll, QStringLiteral("Check All"), QStringLiteral("Ticks every search engine"));
    describe(lblUncheckAll, QStringLiteral("Uncheck All"), QStringLiteral("Clears every search engine"));
    describe(lblSearch, QStringLiteral("Search"),
             QStringLiteral("Searches ") + partner + QStringLiteral(" for the words"));
    describe(lblAbout, QStringLiteral("About"), QStringLiteral("Shows the about window"));
    describe(lblExit, QStringLiteral("Close"), QStringLiteral("Saves the settings and closes the program"));
    describe(lblNorvexa, partner, QStringLiteral("Opens the home page of ") + partner);
    // The sponsor's title is its name, whatever the profile makes it.
    describe(lblAdTitle, QString(), QStringLiteral("Opens the sponsor's page"));
    for (ClickLabel *logo : {lblProvidedBy, Label2, Picture1})
        describe(logo, partner + QStringLiteral(" home page"), QStringLiteral("Opens the home page of ") + partner);

    describe(lblCount, QString(), QStringLiteral("How many search engines are ticked, or how the exchange goes"));
    describe(Bar1, QStringLiteral("Busy"), QStringLiteral("Shown while the service is asked"));
    describe(FrameSE, QStringLiteral("Search engines"), QString());
    describe(picMainSkin, BuildInfo::AppTitle(), QString());
}

void MainForm::buildMenus()
{
    // The menu tree is defined, but the skinned window shows no menu bar.
    auto addItem = [this](QMenu *menu, const char *name, const QString &caption, bool visible, auto &&action) {
        QAction *item = menu->addAction(caption);
        item->setObjectName(QString::fromLatin1(name));
        item->setVisible(visible);
        connect(item, &QAction::triggered, this, action);
    };

    mnuFile = new QMenu(QStringLiteral("&File"), this);
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuFile->menuAction()->setVisible(false);
    addItem(mnuFile, "mnuUpdate", QStringLiteral("&Update Profiles"), true, [this] { StartProfileUpdate(); });
    addItem(mnuFile, "mnuSave", QStringLiteral("&Save Settings"), false, [this] { SaveSettings(); });
    addItem(mnuFile, "mnuReload", QStringLiteral("&Reload Settings"), false, [this] { LoadProfiles(); });
    addItem(mnuFile, "mnuExit", QStringLiteral("E&xit"), true, [this] { close(); });

    mnuTopAbout = new QMenu(QStringLiteral("&Help"), this);
    mnuTopAbout->setObjectName(QStringLiteral("mnuTopAbout"));
    mnuTopAbout->menuAction()->setVisible(false);
    addItem(mnuTopAbout, "mnuAbout", QStringLiteral("&About"), true, [this] { Q_EMIT aboutRequested(); });
    addItem(mnuTopAbout, "mnuLast", QStringLiteral("&Last Update"), true, [this] {
        MsgBox::Show(QStringLiteral("Last Update: ") + m_session.profile().version, BuildInfo::AppTitle(),
                     MsgBox::Buttons::Ok, this);
    });
    addItem(mnuTopAbout, "mnuVersion", QStringLiteral("&Version"), true, [this] {
        MsgBox::Show(QStringLiteral("Software Version: ") + BuildInfo::VersionText(),
                     BuildInfo::CompanyName() + QLatin1Char(' ') + BuildInfo::ProductName(), MsgBox::Buttons::Ok, this);
    });
}

void MainForm::construct()
{
    m_palette = Palette {
        QColor(255, 255, 255), QColor(0, 0, 102),  QColor(255, 255, 255), QColor(254, 203, 2), QColor(22, 22, 22),
        QColor(255, 255, 192), QColor(22, 22, 22), QColor(254, 203, 2),   QColor(22, 22, 22),  QColor(255, 255, 192),
        QColor(22, 22, 22),    QColor(0, 0, 255),  QColor(250, 20, 20),
    };

    // The logo highlight lies over the hot zone and shares its pointer.
    Picture1->move(210 / TwipsPerPixel, 180 / TwipsPerPixel);
    Picture1->hide();
    Picture1->setCursor(lblProvidedBy->cursor());
    Picture1->raise();
    lblProvidedBy->setText(QStringLiteral(" "));
    picMainSkin->move(0, 0);

    for (ClickLabel *button : {lblAbout, lblUpdate, lblExit})
        setColours(button, m_palette.clrButtonBack, m_palette.clrButtonText);
    setColours(lblCount, QColor(), m_palette.clrSkinText);
    setColours(Bar1, m_palette.clrSkinText, QColor());
    setColours(FrameSE, m_palette.clrPanelBack, QColor());
    for (ClickLabel *command : {lblCheckAll, lblUncheckAll, lblGo, lblSearch})
        setColours(command, m_palette.clrCommandBack, m_palette.clrCommandText);
    for (QCheckBox *box : std::as_const(ChkSearchEngine))
        setColours(box, m_palette.clrPanelBack, m_palette.clrPanelText);
    for (QLabel *label : {lblURL, lblEmail, lblhttp})
        setColours(label, QColor(), m_palette.clrPanelText);

    // The skin: pixel scale, no border, sized to its picture; the window takes
    // its size and is cut to its outline.
    picMainSkin->setFrameShape(QFrame::NoFrame);
    if (!m_skin.isNull())
        picMainSkin->resize(m_skin.size());
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setFixedSize(picMainSkin->size());
    FrameSE->raise();
    if (const std::optional<QRegion> region = BuildSkinRegion(m_skin))
        setMask(*region);
}

void MainForm::loadDataFiles()
{
    LoadProfiles();
    // Also read while the first profile update is running: the next close
    // writes App.ini from the window, and the user's address, e-mail and
    // position must be in it (the update ticks every engine once it has arrived).
    LoadSettings();
}

void MainForm::setColours(QWidget *widget, const QColor &back, const QColor &text)
{
    QPalette palette = widget->palette();
    if (back.isValid()) {
        palette.setColor(QPalette::Window, back);
        palette.setColor(QPalette::Button, back);
        widget->setAutoFillBackground(true);
    }
    if (text.isValid()) {
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::ButtonText, text);
    }
    widget->setPalette(palette);
}

// ---- The session's commands -----------------------------------------------------

void MainForm::StartRequest(OperationKind kind) { m_session.StartRequest(kind, tbSubmit->text(), tbEmail->text()); }

void MainForm::StartProfileUpdate() { m_session.StartProfileUpdate(); }

void MainForm::SubmitSite()
{
    const SubmitOutcome outcome = m_session.SubmitSite(tbSubmit->text(), tbEmail->text());
    if (outcome.refusal == SubmitRefusal::NoProfile) {
        // The session made the update offer, which places the window anew.
        centreWindow();
        return;
    }
    tbSubmit->setText(outcome.address);
    tbEmail->setText(outcome.email);
    if (!outcome.message.isEmpty())
        showMessage(outcome.message);
}

void MainForm::ShowSelectedCount()
{
    // While an exchange runs the status line holds a warning, as it would the
    // socket's state; the count comes back when the exchange ends.
    if (m_statusWarningShown)
        return;
    lblCount->setText(m_session.selectedCountText());
}

void MainForm::CheckAllEngines() { m_session.CheckAllEngines(); }

void MainForm::UncheckAllEngines() { m_session.UncheckAllEngines(); }

void MainForm::LoadProfiles()
{
    if (!m_session.LoadProfiles())
        centreWindow(); // the update was offered
}

void MainForm::OfferProfileUpdate()
{
    m_session.OfferProfileUpdate();
    centreWindow();
}

void MainForm::LoadSettings()
{
    const SettingsRead read = m_session.LoadSettings();
    if (read.address)
        tbSubmit->setText(*read.address);
    if (read.email)
        tbEmail->setText(*read.email);
    if (read.top)
        move(x(), qRound(*read.top / TwipsPerPixel));
    if (read.left)
        move(qRound(*read.left / TwipsPerPixel), y());
    if (!read.complete)
        centreWindow();
}

void MainForm::SaveSettings()
{
    SettingsValues values;
    values.address = tbSubmit->text();
    values.email = tbEmail->text();
    values.top = double(y()) * TwipsPerPixel;
    values.left = double(x()) * TwipsPerPixel;
    values.width = double(width()) * TwipsPerPixel;
    // A settings file that cannot be written is passed over in silence.
    m_session.SaveSettings(values);
}

void MainForm::centreWindow()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.width() / 2 - width() / 2, area.height() / 2 - height() / 2);
}

// ---- What the session shows -------------------------------------------------------

void MainForm::SetBusy(bool on)
{
    if (on) {
        setCursor(Qt::WaitCursor);
        Bar1->resize(0, Bar1->height());
        Bar1->show();
    } else {
        unsetCursor();
        Bar1->hide();
    }
}

void MainForm::setStatusTicking(bool on)
{
    if (on) {
        timWinSk->start();
        return;
    }
    // The status line shows the socket's last state before it stops, so that
    // a connection that failed between two ticks still reads "Error" while its
    // message is up.
    timWinSk->stop();
    m_statusWarningShown = false;
    showSocketState();
}

void MainForm::showStatusWarning(const QString &text)
{
    // The warning stays while the exchange runs; the busy bar still moves.
    lblCount->setText(text);
    m_statusWarningShown = true;
}

void MainForm::showMessage(const QString &text)
{
    MsgBox::Show(text, BuildInfo::AppTitle(), MsgBox::Buttons::Ok, this);
}

bool MainForm::askYesNo(const QString &text, const QString &caption)
{
    return MsgBox::Show(text, caption, MsgBox::Buttons::YesNo, this) == MsgBox::Answer::Yes;
}

void MainForm::openTarget(const QString &target) { Shell::Open(target); }

void MainForm::showProfile()
{
    const ProfileInfo &profile = m_session.profile();
    if (!profile.version.isEmpty())
        lblUpdate->setToolTip(PlainText::ToolTip(QStringLiteral("Last Updated ") + profile.version));
    // The captions are fitted to their boxes together: one size for all forty,
    // a caption too long even then cut, with its whole text as tool tip.
    ShowEngineCaptions(ChkSearchEngine, m_session.engineSlots().captions(), font());
    if (profile.adTitle)
        lblAdTitle->setText(*profile.adTitle);
    if (profile.adMessage)
        lblAdMessage->setText(*profile.adMessage);
}

void MainForm::showTickStates()
{
    // Each box that changes brings the count up to date.
    for (int slot = 0; slot < ChkSearchEngine.size(); ++slot)
        showTickState(slot, m_session.engineSlots().at(slot).tickState);
}

void MainForm::showTickState(int slot, TickState state)
{
    QCheckBox *box = ChkSearchEngine.value(slot);
    if (!box)
        return;
    if (state == TickState::Greyed) {
        box->setTristate(true);
        box->setCheckState(Qt::PartiallyChecked);
    } else {
        box->setCheckState(state == TickState::Ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void MainForm::timWinSkTick()
{
    Bar1->resize(NextBarWidth(Bar1->width()), Bar1->height());
    showSocketState();
}

void MainForm::showSocketState()
{
    if (m_statusWarningShown)
        return;
    const QString text = SocketStateText(m_session.socketState());
    if (!text.isNull())
        lblCount->setText(text);
}

void MainForm::closeEvent(QCloseEvent *event)
{
    SaveSettings();
    event->accept();
}

// ---- Commands and links ------------------------------------------------------

void MainForm::runSearch()
{
    Shell::Open(PartnerSearchAddress(BuildInfo::PartnerSearchHost(), tbSearchNorvexa->text()));
}

void MainForm::openPartnerHomePage() { Shell::Open(BuildInfo::PartnerHomePage()); }

void MainForm::openSponsorLink()
{
    const QString link = SponsorLink();
    if (IsWebAddress(link))
        Shell::Open(link);
}

// ---- Hover, dragging ---------------------------------------------------------

void MainForm::applyHover(const QString &movedOver)
{
    for (const HoverSetting &setting : HoverSettings(movedOver)) {
        if (setting.action == HoverAction::ShowPicture) {
            Picture1->show();
            continue;
        }
        if (setting.action == HoverAction::HidePicture) {
            Picture1->hide();
            continue;
        }
        auto *control = findChild<QWidget *>(setting.control);
        if (!control)
            continue;
        const bool hover = setting.action == HoverAction::Hover;
        switch (HoverFamilyOf(setting.control)) {
        case HoverFamily::Button:
            setColours(control, hover ? m_palette.clrButtonHoverBack : m_palette.clrButtonBack,
                       hover ? m_palette.clrButtonHoverText : m_palette.clrButtonText);
            break;
        case HoverFamily::Command:
            setColours(control, hover ? m_palette.clrCommandHoverBack : m_palette.clrCommandBack,
                       hover ? m_palette.clrCommandHoverText : m_palette.clrCommandText);
            break;
        case HoverFamily::Link:
            setColours(control, QColor(), hover ? m_palette.clrLinkHover : m_palette.clrLink);
            break;
        case HoverFamily::None: break;
        }
    }
}

bool MainForm::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress) {
        if (auto *box = qobject_cast<QCheckBox *>(widget))
            return moveAmongEngines(box, static_cast<QKeyEvent *>(event));
        return QWidget::eventFilter(watched, event);
    }
    const bool surface = widget == picMainSkin || widget == FrameSE;

    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (widget == picMainSkin && m_dragging) {
            move(mouse->globalPosition().toPoint() - m_dragOffset);
            return true;
        }
        // A surface reacts only where none of its controls lies.
        if (surface && widget->childAt(mouse->position().toPoint()))
            return false;
        applyHover(widget->objectName());
        return true;
    }
    case QEvent::MouseButtonPress: {
        if (widget != picMainSkin)
            break;
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (picMainSkin->childAt(mouse->position().toPoint()))
            break;
        // The window system's own move where it offers one, a manual drag where not.
        QWindow *handle = windowHandle();
        if (handle && handle->startSystemMove())
            return true;
        m_dragging = true;
        m_dragOffset = mouse->globalPosition().toPoint() - pos();
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (widget == picMainSkin && m_dragging) {
            m_dragging = false;
            return true;
        }
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

bool MainForm::moveAmongEngines(QCheckBox *box, QKeyEvent *event)
{
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier)
        return false;
    ArrowKey key = ArrowKey::Up;
    switch (event->key()) {
    case Qt::Key_Up: key = ArrowKey::Up; break;
    case Qt::Key_Down: key = ArrowKey::Down; break;
    case Qt::Key_Left: key = ArrowKey::Left; break;
    case Qt::Key_Right: key = ArrowKey::Right; break;
    default: return false;
    }
    const int slot = int(ChkSearchEngine.indexOf(box));
    if (const std::optional<int> next = EngineNeighbour(slot, key, int(ChkSearchEngine.size()), m_engineRows))
        ChkSearchEngine.at(*next)->setFocus(Qt::TabFocusReason);
    return true;
}
