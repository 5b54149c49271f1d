// The keyboard's way through the engine slots: Tab row by row, the arrow keys
// to the neighbouring box, staying put at the panel's edge.
#include "main_window/FocusOrder.h"

#include <QTest>

// Slots are numbered down the columns: with ten rows, slot s is in column s / 10 and row s % 10.
// Tab goes across the rows, so its order differs from the numbering.
class TestFocusOrder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("forty in ten rows")
            << 40 << 10 << QList<int> {0, 10, 20, 30, 1, 11, 21, 31, 2, 12, 22, 32, 3, 13, 23, 33, 4, 14, 24, 34,
                                       5, 15, 25, 35, 6, 16, 26, 36, 7, 17, 27, 37, 8, 18, 28, 38, 9, 19, 29, 39};
        // Seven slots in columns of three leave slot 6 alone in the last one. Row 0 reads 0, 3, 6,
        // while rows 1 and 2 have only two boxes each: 1, 4 and 2, 5.
        QTest::newRow("a short last column") << 7 << 3 << QList<int> {0, 3, 6, 1, 4, 2, 5};
        QTest::newRow("one column") << 3 << 3 << QList<int> {0, 1, 2};
        // No slots must give an empty order even though the number of rows is not zero.
        QTest::newRow("none") << 0 << 10 << QList<int> {};
    }

    void tabOrder()
    {
        QFETCH(int, count);
        QFETCH(int, rows);
        QFETCH(QList<int>, order);
        QCOMPARE(EngineTabOrder(count, rows), order);
    }

    void neighbours_data()
    {
        QTest::addColumn<int>("slot");
        QTest::addColumn<ArrowKey>("key");
        QTest::addColumn<int>("next"); // -1: none
        QTest::newRow("down in a column") << 4 << ArrowKey::Down << 5;
        // Slot 9 ends its column. Adding one would give 10, the top of the next column, so the
        // edge must be recognised and not wrapped.
        QTest::newRow("down at the bottom row") << 9 << ArrowKey::Down << -1;
        QTest::newRow("up at the top row") << 10 << ArrowKey::Up << -1;
        QTest::newRow("up") << 11 << ArrowKey::Up << 10;
        // One column to the right is ten slots further: 11 + 10 = 21.
        QTest::newRow("right") << 11 << ArrowKey::Right << 21;
        QTest::newRow("right of the last column") << 31 << ArrowKey::Right << -1;
        QTest::newRow("left of the first column") << 1 << ArrowKey::Left << -1;
        QTest::newRow("left") << 39 << ArrowKey::Left << 29;
        // Valid slots are 0 to 39; a number outside has no neighbour in any direction.
        QTest::newRow("outside") << 40 << ArrowKey::Up << -1;
    }

    void neighbours()
    {
        QFETCH(int, slot);
        QFETCH(ArrowKey, key);
        QFETCH(int, next);
        const std::optional<int> found = EngineNeighbour(slot, key, 40, 10);
        // An absent neighbour is turned into -1 to match the column.
        QCOMPARE(found.value_or(-1), next);
    }

    void shortColumnHasNoBoxBeside()
    {
        // Seven slots in rows of three: slot 5 has no box to its right.
        QCOMPARE(EngineNeighbour(5, ArrowKey::Right, 7, 3).value_or(-1), -1);
        // 3 + 3 = 6 is still one of the seven slots, whereas 5 + 3 = 8 is not.
        QCOMPARE(EngineNeighbour(3, ArrowKey::Right, 7, 3).value_or(-1), 6);
    }
};

QTEST_GUILESS_MAIN(TestFocusOrder)
#include "tst_focusorder.moc"
