// The share of refusals one client may put in the record per minute.
#include "RecordBudget.h"

#include <QtTest>

class TestServiceRecordBudget : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordBudgetPerClientAndMinute();
};

void TestServiceRecordBudget::recordBudgetPerClientAndMinute()
{
    RecordBudget budget(3);
    int dropped = -1;
    for (int i = 0; i < 3; ++i)
        QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + i, &dropped));
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 2000, &dropped));
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 3000, &dropped));
    // Another client has its own share.
    QVERIFY(budget.take(QStringLiteral("10.0.0.2"), 3000, &dropped));
    QCOMPARE(budget.notRecorded(), qint64(2));
    // A minute after the window opened: recorded again, and told once how many were not.
    QVERIFY(!budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs - 1, &dropped));
    QCOMPARE(dropped, 0);
    QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs, &dropped));
    QCOMPARE(dropped, 3);
    QVERIFY(budget.take(QStringLiteral("10.0.0.1"), 1000 + RecordBudget::WindowMs + 1, &dropped));
    QCOMPARE(dropped, 0);
    // No share at all: nothing is recorded, everything counted.
    RecordBudget none(0);
    QVERIFY(!none.take(QStringLiteral("10.0.0.1"), 0));
    QCOMPARE(none.notRecorded(), qint64(1));
}

QTEST_GUILESS_MAIN(TestServiceRecordBudget)
#include "tst_service_record_budget.moc"
