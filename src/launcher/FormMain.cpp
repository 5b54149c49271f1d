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

constexpr int TwipsPerPixel = 15;

int Pixels(int twips) { return (twips + TwipsPerPixel / 2) / TwipsPerPixel; }

QRect TwipsRect(int left, int top, int width, int height)
{
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

// The bar's row and height never change; only its left edge and width do.
constexpr int BarTopTwips = 2805;
constexpr int BarHeightTwips = 135;

const QColor PaleYellow(247, 249, 210);
const QColor DeepTeal(0, 102, 102);
const QColor DesignBandColour(128, 128, 255);
const QColor BarColour(255, 192, 192);

const char ThankYouText[] = "Thank you for your interest in Brivonel Software!";
const char MissionHeading[] = "Our Mission:";
const char MissionText[] = "\"To provide software tools for Internet speculators world-wide, to enable them to become "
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

// The picture at path, or its twice-size drawing ("@2x" before the suffix)
// marked with device pixel ratio 2 on a screen with more than one device pixel
// to a logical pixel.
QPixmap SharpPicture(const QString &path, qreal devicePixelRatio)
{
    if (devicePixelRatio > 1.0) {
        QString twice = path;
        twice.insert(path.lastIndexOf(QLatin1Char('.')), QStringLiteral("@2x"));
        QPixmap picture(twice);
        if (!picture.isNull()) {
            picture.setDevicePixelRatio(2.0);
            return picture;
        }
    }
    return QPixmap(path);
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
    setWindowIcon(QIcon(QString::fromLatin1(IconPicture)));

    const bool sponsor = BrandLayout() == WindowLayout::Sponsor;

    // Fixed single border: the client area keeps its designed size.
    setFixedSize(sponsor ? TwipsRect(0, 0, 5445, 1890).size() : TwipsRect(0, 0, 3885, 750).size());
    // White until the load step colours it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    const qreal pixelRatio = devicePixelRatioF();
    if (!sponsor)
        m_background = SharpPicture(QString::fromLatin1(BackgroundPicture), pixelRatio);

    if (sponsor) {
        m_picture1 = new QLabel(this);
        m_picture1->setObjectName(QStringLiteral("Picture1"));
        m_picture1->setGeometry(TwipsRect(3720, 960, 1725, 915));
        const QPixmap logo = SharpPicture(QString::fromLatin1(LogoPicture), pixelRatio);
        m_picture1->setPixmap(logo);
        // Auto-size: the box takes the picture's size.
        if (!logo.isNull())
            m_picture1->resize(logo.deviceIndependentSize().toSize());
    }

    m_lblThankYou = MakeLabel(this, "lblThankYou", QStringLiteral("lblThankYou"),
                              sponsor ? TwipsRect(720, 0, 4335, 2295) : TwipsRect(840, 2280, 4335, 2295));
    m_lblThankYou->setFont(VerdanaFont(18, true));

    m_lblBar = MakeLabel(this, "lblBar", QString(),
                         sponsor ? TwipsRect(0, 0, 615, 2055) : TwipsRect(240, 2520, 615, 2055));
    FillBackground(m_lblBar, DesignBandColour);

    m_label3 = MakeLabel(this, "Label3", QString::fromLatin1(MissionHeading), TwipsRect(840, 1920, 1215, 255));
    m_label3->setFont(VerdanaFont(8.25, true));

    m_label2 = MakeLabel(this, "Label2", QString::fromLatin1(MissionText), TwipsRect(840, 2160, 4095, 735));

    m_barLabel = MakeLabel(this, "Bar", QString(), QRect());
    FillBackground(m_barLabel, BarColour);
    PlaceBar();

    // What assistive technology reads: the texts, the pictures by what they
    // show, the bands by what they are for.
    if (m_picture1)
        m_picture1->setAccessibleName(BrandVersion().internalName + QStringLiteral(" logo"));
    if (!m_background.isNull())
        setAccessibleDescription(BrandVersion().internalName + QStringLiteral(" banner"));
    m_lblBar->setAccessibleName(QStringLiteral("Decorative band"));
    m_barLabel->setAccessibleName(QStringLiteral("Time until the window closes"));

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
    m_lblThankYou->setText(QString::fromLatin1(ThankYouText));
    ShellOpen::Open(QStringLiteral("http://") + BrandVersion().comments);
    FillBackground(m_lblBar, PaleYellow);
    SetTextColour(m_lblThankYou, PaleYellow);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DeepTeal);
    setPalette(palette);
}

void FormMain::PlaceBar() { m_barLabel->setGeometry(TwipsRect(m_bar.left, BarTopTwips, m_bar.width, BarHeightTwips)); }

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
