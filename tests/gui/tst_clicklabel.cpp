// A picture button looks as a plain label with the same caption does, although
// it takes the keyboard focus; only the focus itself adds its mark.
#include "main_window/ClickLabel.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

class TestClickLabel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void looksLikeAPlainLabel_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<QSize>("size");
        QTest::newRow("command") << QStringLiteral("Update") << int(Qt::AlignCenter) << QSize(81, 16);
        QTest::newRow("mark") << QStringLiteral("?") << int(Qt::AlignCenter) << QSize(17, 17);
        QTest::newRow("link") << QStringLiteral("Sponsor Title") << int(Qt::AlignLeft | Qt::AlignTop) << QSize(505, 17);
        QTest::newRow("right") << QStringLiteral("Copyright") << int(Qt::AlignRight | Qt::AlignTop) << QSize(265, 17);
    }

    void looksLikeAPlainLabel()
    {
        QFETCH(QString, caption);
        QFETCH(int, alignment);
        QFETCH(QSize, size);
        QWidget window;
        window.resize(600, 80);
        // The window's focus is elsewhere, as a mouse user's is.
        auto *elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(0, 60, 100, 20);
        elsewhere->setFocus();
        auto placeLabel = [&](QLabel *label, int top) {
            label->setParent(&window);
            label->setGeometry(QRect(QPoint(0, top), size));
            label->setTextFormat(Qt::PlainText);
            label->setText(caption);
            label->setAlignment(Qt::Alignment(alignment));
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, QColor(254, 203, 2));
            palette.setColor(QPalette::WindowText, QColor(22, 22, 22));
            label->setPalette(palette);
            label->setAutoFillBackground(true);
        };
        auto *plain = new QLabel;
        auto *button = new ClickLabel;
        placeLabel(plain, 0);
        placeLabel(button, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);
        QVERIFY(!button->hasFocus());
        QCOMPARE(button->grab().toImage(), plain->grab().toImage());

        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QVERIFY(button->grab().toImage() != plain->grab().toImage());
        button->setFocusMarkColour(QColor());
        QCOMPARE(button->grab().toImage(), plain->grab().toImage());
    }

    void keysClickIt_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << true << 1;
        QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << true << 1;
        QTest::newRow("Enter on the keypad") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 1;
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << true << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << true << 0;
        QTest::newRow("disabled") << int(Qt::Key_Space) << int(Qt::NoModifier) << false << 0;
    }

    void keysClickIt()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, enabled);
        QFETCH(int, clicks);
        ClickLabel label;
        label.setText(QStringLiteral("Submit"));
        label.setEnabled(enabled);
        int clicked = 0;
        connect(&label, &ClickLabel::clicked, this, [&clicked] { ++clicked; });
        QTest::keyClick(&label, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicked, clicks);
        // Held down, the key clicks once.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(&label, &repeat);
        QCOMPARE(clicked, clicks);
    }
};

QTEST_MAIN(TestClickLabel)
#include "tst_clicklabel.moc"
