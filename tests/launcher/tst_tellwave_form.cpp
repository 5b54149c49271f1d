// Built once per branding: each copy links that branding's own version
// information and pictures, and knows from the build which address it must
// open (and which one belongs to the other branding).
#include "BrandInfo.h"
#include "FormMain.h"
#include "ShellOpen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QUrl>

using Tellwave::FormMain;

namespace {
const QColor PaleYellow(247, 249, 210);
const QColor DeepTeal(0, 102, 102);
const QColor BarColour(255, 192, 192);
constexpr bool ExpectSponsor = TELLWAVE_EXPECT_SPONSOR;

QLabel *control(const FormMain &form, const char *name) { return form.findChild<QLabel *>(QString::fromLatin1(name)); }
} // namespace

class TestTellwaveForm : public QObject
{
    Q_OBJECT

private:
    QStringList m_opened;

private Q_SLOTS:
    void initTestCase()
    {
        Tellwave::ShellOpen::SetHandler([this](const QString &address) { m_opened.append(address); });
    }
    void init() { m_opened.clear(); }
    void cleanupTestCase() { Tellwave::ShellOpen::SetHandler({}); }

    void loadOpensTheBrandAddressOnce()
    {
        FormMain form;
        QCOMPARE(m_opened, QStringList {QStringLiteral(TELLWAVE_EXPECTED_URL)});
        QVERIFY(!m_opened.contains(QStringLiteral(TELLWAVE_OTHER_URL)));
        QCOMPARE(m_opened.first(), QStringLiteral("http://") + Tellwave::BrandVersion().comments);

        // The partner's address is a bare host; the sponsor's names a page.
        const QUrl url(m_opened.first());
        QCOMPARE(url.scheme(), QStringLiteral("http"));
        QVERIFY(!url.host().isEmpty());
        QCOMPARE(!url.path().isEmpty(), ExpectSponsor);

        // Showing the window and letting it tick opens nothing more.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        for (int i = 0; i < 10; ++i)
            form.Timer1Tick();
        QCOMPARE(m_opened.size(), 1);
    }

    void versionInformationOfTheBuild()
    {
        const Tellwave::VersionInfo info = Tellwave::BrandVersion();
        QCOMPARE(info.productName, QStringLiteral("Tellwave"));
        QCOMPARE(info.fileVersion, QStringLiteral("1.00.0006"));
        QVERIFY(!info.companyName.isEmpty());
        QVERIFY(!info.internalName.isEmpty());
        QCOMPARE(Tellwave::BrandLayout() == Tellwave::WindowLayout::Sponsor, ExpectSponsor);
    }

    void captionsAndColoursAfterLoad()
    {
        FormMain form;
        QLabel *thankYou = control(form, "lblThankYou");
        QLabel *band = control(form, "lblBar");
        QLabel *bar = control(form, "Bar");
        QVERIFY(thankYou && band && bar);

        QCOMPARE(thankYou->text(), QStringLiteral("Thank you for your interest in Brivonel Software!"));
        QCOMPARE(thankYou->palette().color(QPalette::WindowText), PaleYellow);
        QCOMPARE(thankYou->font().pointSizeF(), 18.0);
        QVERIFY(thankYou->font().bold());
        QVERIFY(!thankYou->autoFillBackground());

        QVERIFY(band->autoFillBackground());
        QCOMPARE(band->palette().color(QPalette::Window), PaleYellow);
        QVERIFY(bar->autoFillBackground());
        QCOMPARE(bar->palette().color(QPalette::Window), BarColour);
        QCOMPARE(form.palette().color(QPalette::Window), DeepTeal);

        QLabel *heading = control(form, "Label3");
        QLabel *mission = control(form, "Label2");
        QVERIFY(heading && mission);
        QCOMPARE(heading->text(), QStringLiteral("Our Mission:"));
        QCOMPARE(mission->text(),
                 QStringLiteral("\"To provide software tools for Internet speculators world-wide, to enable them to "
                                "become and remain profitable in a rapidly changing technology world.\""));
    }

    void windowShowsItsBrandingsPictures()
    {
        FormMain form;
        const QImage shot = form.grab().toImage();
        if (ExpectSponsor) {
            QCOMPARE(shot.size(), QSize(363, 126));
            // The pale band down the left edge, teal between it and the text.
            QCOMPARE(QColor(shot.pixel(20, 60)), PaleYellow);
            QCOMPARE(QColor(shot.pixel(44, 120)), DeepTeal);
            QLabel *logo = control(form, "Picture1");
            QVERIFY(logo);
            QCOMPARE(logo->geometry(), QRect(248, 64, 115, 61));
            const QImage picture(QString::fromLatin1(Tellwave::LogoPicture));
            QCOMPARE(picture.size(), QSize(115, 61));
            QCOMPARE(shot.pixel(248 + 20, 64 + 30), picture.pixel(20, 30));
        } else {
            QCOMPARE(shot.size(), QSize(259, 50));
            QVERIFY(!control(form, "Picture1"));
            const QImage banner(QString::fromLatin1(Tellwave::BackgroundPicture));
            QCOMPARE(banner.size(), QSize(258, 51));
            for (const QPoint at : {QPoint(5, 5), QPoint(120, 25), QPoint(257, 49)})
                QCOMPARE(shot.pixel(at), banner.pixel(at));
            // The banner is one pixel narrower than the window.
            QCOMPARE(QColor(shot.pixel(258, 25)), DeepTeal);
        }
        QVERIFY(!QIcon(QString::fromLatin1(Tellwave::IconPicture)).isNull());
        QCOMPARE(QImage(QString::fromLatin1(Tellwave::IconPicture)).size(), QSize(48, 48));
    }

    void controlsLieWhereTheBrandingPutsThem()
    {
        FormMain form;
        // Twips divided by 15.
        if (ExpectSponsor) {
            QCOMPARE(control(form, "lblThankYou")->geometry(), QRect(48, 0, 289, 153));
            QCOMPARE(control(form, "lblBar")->geometry(), QRect(0, 0, 41, 137));
        } else {
            QCOMPARE(control(form, "lblThankYou")->geometry(), QRect(56, 152, 289, 153));
            QCOMPARE(control(form, "lblBar")->geometry(), QRect(16, 168, 41, 137));
        }
        QCOMPARE(control(form, "Label3")->geometry(), QRect(56, 128, 81, 17));
        QCOMPARE(control(form, "Label2")->geometry(), QRect(56, 144, 273, 49));
        QCOMPARE(control(form, "Bar")->geometry(), QRect(56, 187, 9, 9));
    }

    void windowIsFixedAndCentred()
    {
        FormMain form;
        const QSize client = ExpectSponsor ? QSize(363, 126) : QSize(259, 50);
        QCOMPARE(form.size(), client);
        QCOMPARE(form.minimumSize(), client);
        QCOMPARE(form.maximumSize(), client);
        QVERIFY(form.windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY((form.geometry().center() - screenCentre).manhattanLength() <= 2);

        auto *timer = form.findChild<QTimer *>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 30);
        QVERIFY(timer->isActive());
    }

    void theWindowClosesOnThe138thTick()
    {
        FormMain form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Driven by hand, without returning to the event loop.
        for (int i = 0; i < 137; ++i)
            form.Timer1Tick();
        QVERIFY(form.isVisible());
        QCOMPARE(form.barTwips().left, 7000);
        QCOMPARE(form.barTwips().width, 3615);
        QCOMPARE(control(form, "Bar")->geometry(), QRect(467, 187, 241, 9));

        form.Timer1Tick();
        QVERIFY(!form.isVisible());
        QCOMPARE(form.barTwips().left, 7070);
        QVERIFY(!form.findChild<QTimer *>(QStringLiteral("Timer1"))->isActive());

        // Nothing happens after the window has unloaded.
        form.Timer1Tick();
        QCOMPARE(form.barTwips().left, 7070);
    }

    void theWindowClosesByItselfAfterAboutFourSeconds()
    {
        FormMain form;
        QElapsedTimer clock;
        clock.start();
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // 138 ticks of 30 ms; the timeout is generous for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 30000);
        QVERIFY2(clock.elapsed() >= 3500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(form.barTwips().left, 7070);
        QCOMPARE(m_opened.size(), 1);
    }
};

QTEST_MAIN(TestTellwaveForm)
#include "tst_tellwave_form.moc"
