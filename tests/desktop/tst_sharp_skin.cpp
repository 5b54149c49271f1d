// The main window on a real X server at scale factor 1 and 2: a screenshot of
// the skin shows exactly the artwork drawn for that scale (at 2 the
// twice-size drawing, not the designed one enlarged), and the pixels outside
// the outline, the rounded corners among them, are not part of the window.
#include "DesktopSession.h"
#include "main_window/SkinnerMod.h"
#include "shared/BuildInfo.h"
#include "support/ServicePages.h"

#include <QProcess>
#include <QTest>

namespace {

// App.ini that puts the window's top-left corner at (100, 100) logical pixels.
QByteArray SettingsFile()
{
    QByteArray ini = "site.example\r\nme@site.example\r\n1500\r\n1500\r\n9540\r\n";
    for (int i = 0; i < 40; ++i)
        ini += "1\r\n";
    return ini;
}

// Where controls lie over the skin (logical pixels): the engine panel, the
// count line, "?" and "X". Everything else of the window is bare skin.
const QList<QRect> CoveredAreas {QRect(32, 96, 561, 345), QRect(392, 56, 177, 17), QRect(568, 32, 17, 17),
                                 QRect(592, 32, 17, 17)};

} // namespace

class TestSharpSkin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void skinOnScreen_data();
    void skinOnScreen();
};

void TestSharpSkin::initTestCase()
{
    if (const QString missing = DesktopSession::missingTools(false); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("not installed (scripts/install-deps.sh installs them): ") + missing));
}

void TestSharpSkin::skinOnScreen_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<QString>("artwork");
    QTest::newRow("scale 1") << 1 << QStringLiteral(QUILLOMAT_ASSETS_DIR "/skin.bmp");
    QTest::newRow("scale 2") << 2 << QStringLiteral(QUILLOMAT_ASSETS_DIR "/skin@2x.bmp");
}

void TestSharpSkin::skinOnScreen()
{
    QFETCH(int, scale);
    QFETCH(QString, artwork);
    DesktopSession desktop;
    DesktopSession::Options options;
    options.screen = QSize(1600, 1200);
    const QString trouble = desktop.start(options);
    QVERIFY2(trouble.isEmpty(), qPrintable(trouble));

    ProgramCopy copy;
    QVERIFY(copy.make(QStringLiteral(QUILLOMAT_PROGRAM), QStringLiteral(QUILLOMAT_TEMPLATE)));
    QVERIFY(copy.writeFile(QStringLiteral("EULA-Accepted.txt"), "EULA Agreed to on 12/14/26 9:00:00 AM\r\n"));
    QVERIFY(copy.writeFile(QStringLiteral("Profiles.dat"), TestProfileFile()));
    QVERIFY(copy.writeFile(QStringLiteral("App.ini"), SettingsFile()));

    const QImage designed(QStringLiteral(QUILLOMAT_ASSETS_DIR "/skin.bmp"));
    const QImage expected = QImage(artwork).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(expected.size(), designed.size() * scale);
    const std::optional<QRegion> outline = BuildSkinRegion(designed);
    QVERIFY(outline.has_value());

    QProcess app;
    QProcessEnvironment env = desktop.environment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(copy.program(),
              {QStringLiteral("--service"), QStringLiteral("127.0.0.1:9/cgi-bin/quillo/quillomat.cgi")});
    QVERIFY(app.waitForStarted());

    // The window at (100, 100) logical pixels, fully drawn: its header's own
    // pixel at the logo's middle is on the screen.
    const QPoint origin = QPoint(100, 100) * scale;
    const QPoint probe(150, 40);
    QImage screen;
    QTRY_VERIFY_WITH_TIMEOUT((screen = desktop.screenshot(),
                              !screen.isNull() && screen.pixel(origin + probe * scale) == expected.pixel(probe * scale)
                                  && desktop.focusedWindow().title == BuildInfo::AppTitle()),
                             30000);
    desktop.keepScreenshot(QStringLiteral("skin-scale-%1").arg(scale));

    int skinPixels = 0;
    int keyPixels = 0;
    QStringList wrong;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QPoint logical(x / scale, y / scale);
            bool covered = false;
            for (const QRect &area : CoveredAreas)
                covered = covered || area.contains(logical);
            if (covered)
                continue;
            const QRgb shown = screen.pixel(origin + QPoint(x, y)) & 0xFFFFFF;
            if (outline->contains(logical)) {
                ++skinPixels;
                if (shown != (expected.pixel(x, y) & 0xFFFFFF) && wrong.size() < 5)
                    wrong.append(QStringLiteral("skin at %1,%2").arg(x).arg(y));
            } else {
                // Outside the outline the white root shows through.
                ++keyPixels;
                if (shown != 0xFFFFFF && wrong.size() < 5)
                    wrong.append(QStringLiteral("outside at %1,%2").arg(x).arg(y));
            }
        }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    QCOMPARE(keyPixels, 5924 * scale * scale);
    QVERIFY(skinPixels > 90000 * scale * scale);

    // The four corners of the window's rectangle are outside it.
    for (const QPoint &corner : {QPoint(0, 2), QPoint(635, 2), QPoint(4, 467), QPoint(631, 467)})
        QCOMPARE(screen.pixel(origin + corner * scale) & 0xFFFFFF, 0xFFFFFFu);

    app.terminate();
    QVERIFY(app.waitForFinished(10000));
}

QTEST_MAIN(TestSharpSkin)
#include "tst_sharp_skin.moc"
