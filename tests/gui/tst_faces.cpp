#include "desktop/Faces.h"
#include "desktop/PlainText.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

class TestFaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void familiesOfAFace_data();
    void familiesOfAFace();
    void styleFlags();
    void fittedSize_data();
    void fittedSize();
    void elidedText();
    void fittedButtonCaption_data();
    void fittedButtonCaption();
    void plainToolTips_data();
    void plainToolTips();
};

void TestFaces::familiesOfAFace_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("lastResort");

    QTest::newRow("MS Sans Serif") << Faces::MsSansSerif << QStringLiteral("DejaVu Sans");
    QTest::newRow("Verdana") << Faces::Verdana << QStringLiteral("Liberation Sans");
    QTest::newRow("another face") << QStringLiteral("Courier New") << QStringLiteral("DejaVu Sans");
}

void TestFaces::familiesOfAFace()
{
    QFETCH(QString, face);
    QFETCH(QString, lastResort);

    const QStringList families = Faces::Families(face);
    QCOMPARE(families.first(), face);
    QCOMPARE(families.last(), lastResort);
    QCOMPARE(families.count(face), 1);
    // The font asks for exactly that list, so every window resolves it alike.
    const QFont font = Faces::Font(face, 10);
    QCOMPARE(font.families(), families);
    QCOMPARE(font.pointSizeF(), 10.0);
    QCOMPARE(font.styleHint(), QFont::SansSerif);
}

void TestFaces::styleFlags()
{
    const QFont plain = Faces::Font(Faces::Verdana, 8.25);
    QVERIFY(!plain.bold() && !plain.italic() && !plain.underline());
    const QFont all = Faces::Font(Faces::Verdana, 8.25, Faces::Bold | Faces::Italic | Faces::Underline);
    QVERIFY(all.bold() && all.italic() && all.underline());
    const QFont underlined = Faces::Font(Faces::MsSansSerif, 8.25, Faces::Underline);
    QVERIFY(!underlined.bold() && !underlined.italic() && underlined.underline());

    QCOMPARE(Faces::WindowDefault(), Faces::Font(Faces::MsSansSerif, 8.25));
}

void TestFaces::fittedSize_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("room");
    QTest::addColumn<bool>("fitsAtOwnSize");
    QTest::addColumn<bool>("fitsAtSome");

    const QString longName = QStringLiteral("AltaVista Web Search");
    QTest::newRow("short text keeps the size") << QStringList {QStringLiteral("Lycos")} << 100 << true << true;
    QTest::newRow("long text is set smaller") << QStringList {longName} << 100 << false << true;
    QTest::newRow("the widest text decides")
        << QStringList {QStringLiteral("Lycos"), longName, QStringLiteral("Go2Net")} << 100 << false << true;
    QTest::newRow("no size fits") << QStringList {longName} << 20 << false << false;
}

void TestFaces::fittedSize()
{
    QFETCH(QStringList, texts);
    QFETCH(int, room);
    QFETCH(bool, fitsAtOwnSize);
    QFETCH(bool, fitsAtSome);

    const QFont face = Faces::Font(Faces::MsSansSerif, 8.25, Faces::Bold);
    const QFont font = Faces::Fitted(face, texts, room, 6.0);
    QCOMPARE(font.families(), face.families());
    QVERIFY(font.bold());

    int widest = 0;
    for (const QString &text : texts)
        widest = std::max(widest, QFontMetrics(font).horizontalAdvance(text));
    if (fitsAtOwnSize) {
        QCOMPARE(font.pointSizeF(), 8.25);
    } else if (fitsAtSome) {
        QVERIFY(font.pointSizeF() < 8.25);
        QVERIFY2(widest <= room, qPrintable(QString::number(widest)));
        // A quarter point more would no longer fit: the size is the largest that does.
        QFont larger = font;
        larger.setPointSizeF(font.pointSizeF() + 0.25);
        int widestLarger = 0;
        for (const QString &text : texts)
            widestLarger = std::max(widestLarger, QFontMetrics(larger).horizontalAdvance(text));
        QVERIFY(widestLarger > room);
    } else {
        QCOMPARE(font.pointSizeF(), 6.0);
        QVERIFY(widest > room);
    }
}

void TestFaces::elidedText()
{
    const QFont font = Faces::Font(Faces::MsSansSerif, 8.25);
    const QString name = QStringLiteral("Open Directory Main Index");
    QCOMPARE(Faces::Elided(font, name, 1000), name);

    const int room = QFontMetrics(font).horizontalAdvance(name) / 2;
    const QString cut = Faces::Elided(font, name, room);
    QVERIFY(cut.endsWith(QChar(0x2026)));
    QVERIFY(name.startsWith(cut.chopped(1)));
    QVERIFY(QFontMetrics(font).horizontalAdvance(cut) <= room);
}

void TestFaces::fittedButtonCaption_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("shrinks");

    QTest::newRow("fits as it is") << QStringLiteral("OK") << 81 << false;
    QTest::newRow("access key") << QStringLiteral("&System Info...") << 81 << true;
    QTest::newRow("doubled ampersand") << QStringLiteral("Tom && Jerry's Search") << 81 << true;
}

void TestFaces::fittedButtonCaption()
{
    QFETCH(QString, caption);
    QFETCH(int, width);
    QFETCH(bool, shrinks);

    // The style asks no more width than the button has once its caption is fitted.
    QWidget window;
    window.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    auto *button = new QPushButton(caption, &window);
    button->setAutoDefault(false);
    button->setGeometry(0, 0, width, 23);
    Faces::FitCaption(button, 5.0);
    QCOMPARE(button->font().pointSizeF() < 10.0, shrinks);
    QVERIFY2(button->sizeHint().width() <= width, qPrintable(QString::number(button->sizeHint().width())));

    // The same room holds for a check box, which adds its indicator instead of a frame.
    auto *box = new QCheckBox(caption, &window);
    box->setGeometry(0, 30, width + 40, 17);
    QVERIFY(Faces::CaptionRoom(box) < box->width());
    QVERIFY(Faces::CaptionRoom(box) > box->width() - 40);
}

void TestFaces::plainToolTips_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain text as it is") << QStringLiteral("Last Updated 12/14/26") << QString();
    QTest::newRow("markup stays markup") << QStringLiteral("<b>Half</b> price") << QString();
    QTest::newRow("entity stays an entity") << QStringLiteral("<i>Tom &amp; Jerry</i>") << QString();
    QTest::newRow("line breaks kept") << QStringLiteral("<u>first</u>\r\nsecond\rthird")
                                      << QStringLiteral("<u>first</u>\nsecond\nthird");
    QTest::newRow("plain lines") << QStringLiteral("first\r\nsecond") << QStringLiteral("first\nsecond");
}

void TestFaces::plainToolTips()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    if (shown.isNull())
        shown = text;

    // What the tool tip shows: Qt reads a tip as rich text when it looks like markup.
    const QString tip = PlainText::ToolTip(text);
    QString seen = tip;
    if (Qt::mightBeRichText(tip)) {
        QTextDocument document;
        document.setHtml(tip);
        seen = document.toPlainText();
    }
    QCOMPARE(seen, shown);
}

QTEST_MAIN(TestFaces)
#include "tst_faces.moc"
