#include "BarMotion.h"

#include <QTest>

using Tellwave::BarAtStart;
using Tellwave::BarTick;
using Tellwave::BarTwips;
using Tellwave::TickBar;

Q_DECLARE_METATYPE(BarTwips)

namespace Tellwave {
// Failure messages show the bar as "left/width".
char *toString(const BarTwips &bar) { return QTest::toString(QStringLiteral("%1/%2").arg(bar.left).arg(bar.width)); }
} // namespace Tellwave

namespace {
BarTick runTicks(int count)
{
    BarTick tick {BarAtStart, false};
    for (int i = 0; i < count; ++i)
        tick = TickBar(tick.bar);
    return tick;
}
} // namespace

class TestTellwaveMotion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ticksFromTheDesignedBar_data()
    {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("left");
        QTest::addColumn<bool>("closes");

        QTest::newRow("first tick widens") << 1 << 205 << 840 << false;
        QTest::newRow("49th: last tick that only widens") << 49 << 3565 << 840 << false;
        QTest::newRow("50th: width clamped, first move") << 50 << 3615 << 910 << false;
        QTest::newRow("51st: full width, moves again") << 51 << 3615 << 980 << false;
        QTest::newRow("137th: left edge exactly 7000 stays") << 137 << 3615 << 7000 << false;
        QTest::newRow("138th: past 7000 closes") << 138 << 3615 << 7070 << true;
    }
    void ticksFromTheDesignedBar()
    {
        QFETCH(int, ticks);
        QFETCH(int, width);
        QFETCH(int, left);
        QFETCH(bool, closes);

        const BarTick tick = runTicks(ticks);
        QCOMPARE(tick.bar.width, width);
        QCOMPARE(tick.bar.left, left);
        QCOMPARE(tick.closeWindow, closes);
    }

    void singleTickAtTheLimits_data()
    {
        QTest::addColumn<BarTwips>("before");
        QTest::addColumn<BarTwips>("after");
        QTest::addColumn<bool>("closes");

        QTest::newRow("widening onto the full width does not move")
            << BarTwips {840, 3545} << BarTwips {840, 3615} << false;
        QTest::newRow("one twip beyond the full width moves") << BarTwips {840, 3546} << BarTwips {910, 3615} << false;
        QTest::newRow("moving onto 7000 keeps the window") << BarTwips {6930, 3615} << BarTwips {7000, 3615} << false;
        QTest::newRow("moving to 7001 closes") << BarTwips {6931, 3615} << BarTwips {7001, 3615} << true;
        QTest::newRow("a narrow bar far right closes without moving")
            << BarTwips {7001, 135} << BarTwips {7001, 205} << true;
    }
    void singleTickAtTheLimits()
    {
        QFETCH(BarTwips, before);
        QFETCH(BarTwips, after);
        QFETCH(bool, closes);

        const BarTick tick = TickBar(before);
        QCOMPARE(tick.bar, after);
        QCOMPARE(tick.closeWindow, closes);
    }

    void closesOnlyOnceTheLeftEdgeIsPast7000()
    {
        // Every tick until the closing one keeps the window; from the 50th on
        // the width stays at its full value and the bar moves by exactly 70.
        BarTwips bar = BarAtStart;
        int tickCount = 0;
        bool closed = false;
        while (!closed && tickCount < 1000) {
            const BarTick tick = TickBar(bar);
            ++tickCount;
            if (tickCount >= 50) {
                QCOMPARE(tick.bar.width, 3615);
                QCOMPARE(tick.bar.left - bar.left, 70);
            } else {
                QCOMPARE(tick.bar.left, bar.left);
                QCOMPARE(tick.bar.width - bar.width, 70);
            }
            QCOMPARE(tick.closeWindow, tick.bar.left > 7000);
            closed = tick.closeWindow;
            bar = tick.bar;
        }
        QVERIFY(closed);
        QCOMPARE(tickCount, 138);
    }
};

QTEST_APPLESS_MAIN(TestTellwaveMotion)
#include "tst_tellwave_motion.moc"
