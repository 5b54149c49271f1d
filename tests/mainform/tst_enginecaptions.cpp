/*
 * Checks that forty engine names are made to fit check boxes of a fixed size. ShowEngineCaptions
 * chooses one font size for all boxes; a name that is still too wide at that size is cut with an
 * ellipsis and shown in full as a tool tip. The first test calls it on a bare panel, the second
 * goes through MainForm, which reads the names from a Profiles.dat written to a temporary folder.
 * The data folder and the handlers of MsgBox and Shell are shared by the whole process, so the
 * second test sets them before the form exists and puts them back after it is deleted.
 */
#include "desktop/Faces.h"
#include "desktop/MsgBox.h"
#include "desktop/Shell.h"
#include "main_window/EngineCaptions.h"
#include "main_window/MainForm.h"
#include "shared/DataFolder.h"

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// Forty check boxes of the engine panel's size, on a window in the main window's face.
struct Panel
{
    // Parent of the boxes, which it deletes when the panel goes; the list below only points to
    // them.
    QWidget window;
    QList<QCheckBox *> boxes;

    Panel()
    {
        window.setFont(Faces::WindowDefault());
        for (int slot = 0; slot < 40; ++slot) {
            auto *box = new QCheckBox(QStringLiteral("Search Engine"), &window);
            // Ten boxes to a column: slot 13 is column 1, row 3, hence x = 16 + 136 = 152 and y =
            // 64 + 48 = 112.
            box->setGeometry(16 + 136 * (slot / 10), 64 + 16 * (slot % 10), 121, 17);
            boxes.append(box);
        }
    }
};

// Fills the list up to forty with short names numbered by slot, so a row of test data gives only
// the names that matter.
QStringList Captions(const QStringList &first)
{
    QStringList captions = first;
    for (qsizetype slot = captions.size(); slot < 40; ++slot)
        captions.append(QStringLiteral("Engine %1").arg(slot));
    return captions;
}

QString ShownToolTip(const QString &tip)
{
    // A tip that looks like markup is rendered to plain text first. A name containing tags must
    // reach the user literally, so the comparison is made on what is seen, not on the escaped
    // source.
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

// What a check box shows of its text: "&&" is one "&".
QString Shown(const QCheckBox *box)
{
    QString text = box->text();
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

} // namespace

class TestEngineCaptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captionsFitTheirBoxes_data();
    void captionsFitTheirBoxes();
    void mainWindowFitsLongCaptions();
};

void TestEngineCaptions::captionsFitTheirBoxes_data()
{
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<bool>("smaller");
    // Slot whose name is cut, or -1 when every name is shown whole.
    QTest::addColumn<int>("cutSlot");

    QTest::newRow("short names keep the face's size") << QStringList {QStringLiteral("Lycos")} << false << -1;
    QTest::newRow("names of 17 to 20 characters")
        << QStringList {QStringLiteral("AltaVista Web Search"), QStringLiteral("Northern Light Hub"),
                        QStringLiteral("Galaxy Web Directory"), QStringLiteral("What-U-Seek Engine")}
        << true << -1;
    // A single ampersand in a check box text marks a shortcut key and would vanish, so it has to
    // be doubled for display.
    QTest::newRow("ampersand") << QStringList {QStringLiteral("A&B Search")} << false << -1;
    // Thirty wide letters do not fit at any permitted size. The tags after them also check that
    // the tool tip shows them as text.
    QTest::newRow("a name no size fits is cut")
        << QStringList {QStringLiteral("Lycos"), QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW <b>x</b>")} << true
        << 1;
}

void TestEngineCaptions::captionsFitTheirBoxes()
{
    QFETCH(QStringList, first);
    QFETCH(bool, smaller);
    QFETCH(int, cutSlot);

    Panel panel;
    const QStringList captions = Captions(first);
    ShowEngineCaptions(panel.boxes, captions, panel.window.font());

    const QFont font = panel.boxes.first()->font();
    QCOMPARE(font.families(), Faces::WindowDefault().families());
    // 8.25 points is the size of the face before any shrinking.
    QCOMPARE(font.pointSizeF() < 8.25, smaller);
    QVERIFY(font.pointSizeF() >= Faces::SmallestCaptionSize);
    for (int slot = 0; slot < 40; ++slot) {
        const QCheckBox *box = panel.boxes.at(slot);
        // One size for all forty.
        QCOMPARE(box->font(), font);
        // The shown text fits inside the box, which keeps its size.
        QCOMPARE(box->size(), QSize(121, 17));
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(captions.at(slot)));
        if (slot == cutSlot) {
            // 0x2026 is the ellipsis character.
            QVERIFY(Shown(box).endsWith(QChar(0x2026)));
            // Without the ellipsis, the shown text must be an unchanged beginning of the name.
            QVERIFY(captions.at(slot).startsWith(Shown(box).chopped(1)));
            QCOMPARE(ShownToolTip(box->toolTip()), captions.at(slot));
        } else {
            QCOMPARE(Shown(box), captions.at(slot));
            QCOMPARE(box->toolTip(), QString());
        }
    }

    // Shorter names later give the boxes their full size back and drop the tool tips.
    ShowEngineCaptions(panel.boxes, Captions({}), panel.window.font());
    QCOMPARE(panel.boxes.at(1)->font().pointSizeF(), 8.25);
    QCOMPARE(panel.boxes.at(1)->toolTip(), QString());
}

void TestEngineCaptions::mainWindowFitsLongCaptions()
{
    QTemporaryDir dir;
    DataFolder::SetPath(dir.path());
    // Answers at once, so that no message box can halt the test waiting for a user.
    MsgBox::SetHandler([](const MsgBox::Request &) { return MsgBox::Answer::No; });
    Shell::SetHandler([](const QString &) {});

    // The file starts with the time of the last update, followed by forty names, in which an
    // underscore stands for a blank.
    QByteArray profile = "12/14/26 9:00:00 AM\r\nAltaVista_Web_Search\r\nWWWWWWWWWWWWWWWWWWWWWWWWW\r\n";
    for (int slot = 2; slot < 40; ++slot)
        profile += "Engine_" + QByteArray::number(slot) + "\r\n";
    // A blank line, then the sponsor's title, link, message and the kind of advertisement.
    profile += "\r\nSponsor Title\r\nhttps://sponsor.example/\r\nSponsor message\r\nplain\r\n";
    {
        // The inner block closes the file, so its contents are on disk before the form reads them.
        QFile file(DataFolder::File(QStringLiteral("Profiles.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(profile);
    }

    // No request is made: the profile is complete.
    QPointer<MainForm> form = new MainForm(QStringLiteral("127.0.0.1:9/cgi-bin/quillo/quillomat.cgi"));
    // The names reach the boxes here, once the file is in place.
    form->loadDataFiles();
    const QList<QCheckBox *> boxes = form->engineBoxes();
    QCOMPARE(boxes.at(0)->text(), QStringLiteral("AltaVista Web Search"));
    QCOMPARE(form->session().engineSlots().at(0).caption, QStringLiteral("AltaVista Web Search"));
    // The session keeps the whole name; only the text of the box is cut.
    QCOMPARE(form->session().engineSlots().at(1).caption, QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWW"));
    QVERIFY(boxes.at(1)->text().endsWith(QChar(0x2026)));
    QCOMPARE(boxes.at(1)->toolTip(), QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWW"));
    for (const QCheckBox *box : boxes) {
        QCOMPARE(box->size(), QSize(121, 17));
        QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(box->text()));
    }
    // The form goes while the handlers and the temporary folder are still in force.
    delete form;

    MsgBox::SetHandler({});
    Shell::SetHandler({});
    DataFolder::SetPath(QString());
}

QTEST_MAIN(TestEngineCaptions)
#include "tst_enginecaptions.moc"
