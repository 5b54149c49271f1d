#include "main_window/HandCursor.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

namespace {
// The pixels a user sees: those at least half opaque.
QRect DrawnBounds(const QImage &image)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) >= 128)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}
} // namespace

class TestHandCursor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handIsOfPointerSize();
    void hotSpotIsTheFingertip();
};

void TestHandCursor::handIsOfPointerSize()
{
    const QImage image = QImage(QStringLiteral(":/hand.png")).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY(image.hasAlphaChannel());

    // An ordinary pointer is drawn about 12 to 24 pixels wide and 16 to 26 high
    // in the upper left of its picture; the rest stays transparent.
    const QRect bounds = DrawnBounds(image);
    QVERIFY2(bounds.width() >= 12 && bounds.width() <= 24, qPrintable(QString::number(bounds.width())));
    QVERIFY2(bounds.height() >= 16 && bounds.height() <= 26, qPrintable(QString::number(bounds.height())));
    QVERIFY(bounds.left() <= 4);
    QVERIFY(bounds.top() <= 2);
}

void TestHandCursor::hotSpotIsTheFingertip()
{
    const QImage image = QImage(QStringLiteral(":/hand.png")).convertToFormat(QImage::Format_ARGB32);
    const QPoint hotSpot = HandHotSpot();
    const QRect bounds = DrawnBounds(image);

    // The hot spot lies on the hand, at its topmost point: nothing is drawn
    // above it, and the topmost drawn row is the fingertip right there.
    QVERIFY(qAlpha(image.pixel(hotSpot)) >= 128);
    QVERIFY(hotSpot.y() <= bounds.top() + 1);
    for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(image.pixel(x, bounds.top())) >= 128)
            QVERIFY2(qAbs(x - hotSpot.x()) <= 2, qPrintable(QString::number(x)));
    }

    const QCursor cursor = HandCursor();
    QCOMPARE(cursor.hotSpot(), hotSpot);
    QCOMPARE(cursor.pixmap().size(), QSize(48, 48));
}

QTEST_MAIN(TestHandCursor)
#include "tst_handcursor.moc"
