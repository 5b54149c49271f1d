#include "profiles/EngineSlots.h"
#include "profiles/Links.h"
#include "profiles/Selection.h"

#include <QTest>

class TestSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countSelected()
    {
        QCOMPARE(CountSelected({}), 0);
        QCOMPARE(CountSelected({1, 0, 2, 1, 1}), 3);
        QCOMPARE(CountSelected(QList<int>(40, 1)), 40);
        QCOMPARE(CountSelected(QList<int>(40, 2)), 0);
    }

    void countText()
    {
        QCOMPARE(SelectedCountText(0), QStringLiteral("0 of 40 Search Engines Selected"));
        QCOMPARE(SelectedCountText(10), QStringLiteral("10 of 40 Search Engines Selected"));
        QCOMPARE(SelectedCountText(40), QStringLiteral("40 of 40 Search Engines Selected"));
    }

    void engineSlotModel()
    {
        EngineSlots slots;
        QCOMPARE(slots.count(), EngineSlotCount);
        QVERIFY(!slots.hasProfile());
        QCOMPARE(slots.at(0).caption, QStringLiteral("Search Engine"));
        QCOMPARE(slots.selectedCount(), EngineSlotCount);

        // Captions beyond the slots are dropped; the wire name follows the caption.
        QStringList captions;
        for (int i = 0; i <= EngineSlotCount; ++i)
            captions.append(QStringLiteral("Engine %1").arg(i));
        slots.setCaptions(captions);
        QVERIFY(slots.hasProfile());
        QCOMPARE(slots.captions(), captions.mid(0, EngineSlotCount));
        QCOMPARE(slots.at(EngineSlotCount - 1).wireName(), QStringLiteral("Engine_%1").arg(EngineSlotCount - 1));

        // Ticks: greyed does not count; slots outside the model and unknown states change nothing.
        QVERIFY(slots.setTickState(0, 0));
        QVERIFY(slots.setTickState(1, 2));
        QVERIFY(!slots.setTickState(EngineSlotCount, 0));
        QVERIFY(!slots.setTickState(-1, 0));
        QVERIFY(!slots.setTickState(2, 3));
        QCOMPARE(slots.at(2).tickState, 1);
        QCOMPARE(slots.selectedCount(), EngineSlotCount - 2);
        QCOMPARE(slots.at(EngineSlotCount).caption, QString());
        QCOMPARE(slots.at(EngineSlotCount).tickState, 0);
        slots.setAllTickStates(0);
        QCOMPARE(slots.tickStates(), QList<int>(EngineSlotCount, 0));
        QCOMPARE(SelectedCountText(slots.selectedCount()), QStringLiteral("0 of 40 Search Engines Selected"));
    }

    void partnerSearch_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("address");
        const QString base = QStringLiteral("http://search.norvexa.example/cgi-bin/search.cgi?term=");
        QTest::newRow("empty") << QString() << base;
        QTest::newRow("blanks only") << QStringLiteral("   ") << base;
        QTest::newRow("two inner blanks, outer blanks removed")
            << QStringLiteral("  a  b ") << base + QStringLiteral("a++b");
        QTest::newRow("ampersand") << QStringLiteral("AT&T") << base + QStringLiteral("AT%26T");
        QTest::newRow("hash, plus, percent, question mark")
            << QStringLiteral("#1+2%?") << base + QStringLiteral("%231%2B2%25%3F");
        QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("caf\u00e9") << base + QStringLiteral("caf%C3%A9");
        QTest::newRow("control character") << QStringLiteral("a\tb") << base + QStringLiteral("a%09b");
        QTest::newRow("plain characters stay") << QStringLiteral("Az09-._~") << base + QStringLiteral("Az09-._~");
    }
    void partnerSearch()
    {
        QFETCH(QString, term);
        QFETCH(QString, address);
        QCOMPARE(PartnerSearchAddress(QStringLiteral("search.norvexa.example"), term), address);
    }
};

QTEST_GUILESS_MAIN(TestSelection)
#include "tst_selection.moc"
