#include "FormMain.h"

#include "BrandInfo.h"
#include "ShellOpen.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace Tellwave {
namespace {

constexpr int kTwipsPerPixel = 15;

int Pixels(int twips) { return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel; }

QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

// The bar's row and height never change; only its left edge and width do.
constexpr int kBarTopTwips = 2805;
constexpr int kBarHeightTwips = 135;

const QColor kPaleYellow(247, 249, 210);
const QColor kDeepTeal(0, 102, 102);
const QColor kDesignBandColour(128, 128, 255);
const QColor kBarColour(255, 192, 192);

const char kThankYouText[] = "Thank you for your interest in Brivonel Software!";
const char kMissionHeading[] = "Our Mission:";
const char kMissionText[] = "\"To provide software tools for Internet speculators world-wide, to enable them to become "
                            "and remain profitable in a rapidly changing technology world.\"";

QFont VerdanaFont(qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

QLabel *MakeLabel(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

void FillBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

FormMain::FormMain(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
{
    BuildControls();
    Load();
}

FormMain::~FormMain() = default;

void FormMain::BuildControls()
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowTitle(QStringLiteral("Tellwave"));
    setWindowIcon(QIcon(QString::fromLatin1(kIconPicture)));

    const bool sponsor = BrandLayout() == WindowLayout::Sponsor;

    // Fixed single border: the client area keeps its designed size.
    setFixedSize(sponsor ? TwipsRect(0, 0, 5445, 1890).size() : TwipsRect(0, 0, 3885, 750).size());
    // White until the load step colours it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    if (!sponsor)
        m_background = QPixmap(QString::fromLatin1(kBackgroundPicture));

    if (sponsor) {
        m_picture1 = new QLabel(this);
        m_picture1->setObjectName(QStringLiteral("Picture1"));
        m_picture1->setGeometry(TwipsRect(3720, 960, 1725, 915));
        const QPixmap logo(QString::fromLatin1(kLogoPicture));
        m_picture1->setPixmap(logo);
        // Auto-size: the box takes the picture's size.
        if (!logo.isNull())
            m_picture1->resize(logo.size());
    }

    m_lblThankYou = MakeLabel(this, "lblThankYou", QStringLiteral("lblThankYou"),
                              sponsor ? TwipsRect(720, 0, 4335, 2295) : TwipsRect(840, 2280, 4335, 2295));
    m_lblThankYou->setFont(VerdanaFont(18, true));

    m_lblBar = MakeLabel(this, "lblBar", QString(),
                         sponsor ? TwipsRect(0, 0, 615, 2055) : TwipsRect(240, 2520, 615, 2055));
    FillBackground(m_lblBar, kDesignBandColour);

    m_label3 = MakeLabel(this, "Label3", QString::fromLatin1(kMissionHeading), TwipsRect(840, 1920, 1215, 255));
    m_label3->setFont(VerdanaFont(8.25, true));

    m_label2 = MakeLabel(this, "Label2", QString::fromLatin1(kMissionText), TwipsRect(840, 2160, 4095, 735));

    m_barLabel = MakeLabel(this, "Bar", QString(), QRect());
    FillBackground(m_barLabel, kBarColour);
    PlaceBar();

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(30);
    connect(m_timer1, &QTimer::timeout, this, &FormMain::Timer1Tick);
    m_timer1->start();

    // Centred on the screen when it opens.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        move(available.center() - QPoint(width() / 2, height() / 2));
    }
}

void FormMain::Load()
{
    m_lblThankYou->setText(QString::fromLatin1(kThankYouText));
    ShellOpen::Open(QStringLiteral("http://") + BrandVersion().comments);
    FillBackground(m_lblBar, kPaleYellow);
    SetTextColour(m_lblThankYou, kPaleYellow);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kDeepTeal);
    setPalette(palette);
}

void FormMain::PlaceBar()
{
    m_barLabel->setGeometry(TwipsRect(m_bar.left, kBarTopTwips, m_bar.width, kBarHeightTwips));
}

void FormMain::Timer1Tick()
{
    if (m_unloaded)
        return;
    const BarTick tick = TickBar(m_bar);
    m_bar = tick.bar;
    PlaceBar();
    if (tick.closeWindow) {
        m_unloaded = true;
        m_timer1->stop();
        close();
    }
}

void FormMain::paintEvent(QPaintEvent *)
{
    // The window picture lies over the background colour at the top-left.
    if (m_background.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
}

} // namespace Tellwave
