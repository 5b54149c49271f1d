#include "desktop/MsgBox.h"
#include "desktop/WindowTitle.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {
const QString ZeroWidthSpace(QChar(0x200B));

// The label of a message box that shows its text.
QLabel *TextLabel(QMessageBox &box) { return box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label")); }
} // namespace

class TestMsgBox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textIsShownAsPlainText_data();
    void textIsShownAsPlainText();
    void buttonsAndCaption();
    void boxIsCentred_data();
    void boxIsCentred();
    void emptyTitleStaysEmptyOnScreen();
    void handlerAnswersInsteadOfTheDialog();
};

void TestMsgBox::textIsShownAsPlainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("markup of the service")
        << QStringLiteral("<b>Half</b> price") << QStringLiteral("<b>Half</b> price");
    QTest::newRow("CR LF between lines") << QStringLiteral("You will need to get\r\nthe latest update.")
                                         << QStringLiteral("You will need to get\nthe latest update.");
    QTest::newRow("lone CR and blank line")
        << QStringLiteral("<p>one</p>\r\rtwo") << QStringLiteral("<p>one</p>\n\ntwo");
    QTest::newRow("entity") << QStringLiteral("Tom &amp; Jerry") << QStringLiteral("Tom &amp; Jerry");
}

void TestMsgBox::textIsShownAsPlainText()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    const std::unique_ptr<QMessageBox> box = MsgBox::MakeBox({text, QStringLiteral("Quillomat")}, nullptr);
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), shown);
    QLabel *label = TextLabel(*box);
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), shown);
}

void TestMsgBox::buttonsAndCaption()
{
    const std::unique_ptr<QMessageBox> ok = MsgBox::MakeBox(
        {QStringLiteral("Done"), QStringLiteral("Norvexa Quillomat")}, nullptr);
    QCOMPARE(ok->windowTitle(), QStringLiteral("Norvexa Quillomat"));
    QCOMPARE(ok->standardButtons(), QMessageBox::Ok);
    QCOMPARE(ok->icon(), QMessageBox::NoIcon);

    const std::unique_ptr<QMessageBox> question = MsgBox::MakeBox(
        {QStringLiteral("Open it?"), QStringLiteral("Quillomat"), MsgBox::Buttons::YesNo}, nullptr);
    QCOMPARE(question->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::Yes));
}

void TestMsgBox::boxIsCentred_data()
{
    QTest::addColumn<bool>("parentShown");
    QTest::addColumn<bool>("withParent");

    QTest::newRow("parent on screen") << true << true;
    QTest::newRow("parent still being built") << false << true;
    QTest::newRow("no parent") << false << false;
}

void TestMsgBox::boxIsCentred()
{
    QFETCH(bool, parentShown);
    QFETCH(bool, withParent);

    // A window being built lies at the screen's corner until it is placed.
    QWidget window;
    window.setGeometry(QRect(QPoint(0, 0), QSize(636, 469)));
    if (parentShown) {
        window.setGeometry(QRect(QPoint(120, 90), QSize(400, 300)));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    const std::unique_ptr<QMessageBox> box = MsgBox::MakeBox(
        {QStringLiteral("You will need to get the latest update\r\nof search engine profiles."),
         QStringLiteral("Quillomat"), MsgBox::Buttons::YesNo},
        withParent ? &window : nullptr);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));

    const QPoint expected = parentShown ? window.frameGeometry().center()
                                        : QGuiApplication::primaryScreen()->availableGeometry().center();
    const QPoint centre = box->frameGeometry().center();
    QVERIFY2((centre - expected).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centre %1,%2, expected %3,%4")
                            .arg(centre.x())
                            .arg(centre.y())
                            .arg(expected.x())
                            .arg(expected.y())));
    box->close();
}

void TestMsgBox::emptyTitleStaysEmptyOnScreen()
{
    // Qt's window systems put the application's name in an empty title.
    QWidget window;
    WindowTitle::KeepEmptyTitleEmpty(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QString());
    QCOMPARE(window.windowHandle()->title(), ZeroWidthSpace);

    window.setWindowTitle(QStringLiteral("EULA Agreed to on 3/14/2026"));
    QCOMPARE(window.windowHandle()->title(), QStringLiteral("EULA Agreed to on 3/14/2026"));
    window.setWindowTitle(QString());
    QCOMPARE(window.windowTitle(), QString());
    QCOMPARE(window.windowHandle()->title(), ZeroWidthSpace);

    // Asking twice installs one keeper only.
    WindowTitle::KeepEmptyTitleEmpty(&window);
    QCOMPARE(window.findChildren<QObject *>(QStringLiteral("emptyTitleKeeper")).size(), 1);

    // A message box without a caption.
    const std::unique_ptr<QMessageBox> box = MsgBox::MakeBox({QStringLiteral("Sponsor"), QString()}, nullptr);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    QCOMPARE(box->windowTitle(), QString());
    QCOMPARE(box->windowHandle()->title(), ZeroWidthSpace);
    box->close();

    QCOMPARE(WindowTitle::ShownTitle(QStringLiteral("Quillomat")), QStringLiteral("Quillomat"));
    QCOMPARE(WindowTitle::ShownTitle(QString()), ZeroWidthSpace);
}

void TestMsgBox::handlerAnswersInsteadOfTheDialog()
{
    QList<MsgBox::Request> asked;
    MsgBox::SetHandler([&asked](const MsgBox::Request &request) {
        asked.append(request);
        return MsgBox::Answer::Yes;
    });
    const MsgBox::Answer answer = MsgBox::Show(QStringLiteral("<b>Half</b> price"), QStringLiteral("Offer"),
                                               MsgBox::Buttons::YesNo);
    MsgBox::SetHandler({});

    QCOMPARE(answer, MsgBox::Answer::Yes);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().text, QStringLiteral("<b>Half</b> price"));
    QCOMPARE(asked.first().caption, QStringLiteral("Offer"));
    QCOMPARE(asked.first().buttons, MsgBox::Buttons::YesNo);
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
