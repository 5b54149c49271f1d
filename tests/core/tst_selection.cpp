/*
 * Pins how ticked engine slots are counted, how that count is worded, how the slot model treats
 * captions and tick states, and how a search term is escaped into an address. Each test builds its
 * own local values, so no state is shared and the order of the tests does not matter.
 * partnerSearch_data fills the rows, and partnerSearch fetches them by column name, once per row.
 */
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
        using enum TickState;
        QCOMPARE(CountSelected({}), 0);
        QCOMPARE(CountSelected({Ticked, Clear, Greyed, Ticked, Ticked}), 3);
        QCOMPARE(CountSelected(QList<TickState>(40, Ticked)), 40);
        // Greyed must not count: counting everything that is not Clear would give 40 here.
        QCOMPARE(CountSelected(QList<TickState>(40, Greyed)), 0);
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
        // A fresh model has every slot ticked even though no profile is loaded yet.
        QCOMPARE(slots.selectedCount(), EngineSlotCount);

        // Captions beyond the slots are dropped; the wire name follows the caption.
        QStringList captions;
        // The bound is inclusive, so this makes 41 captions for 40 slots.
        for (int i = 0; i <= EngineSlotCount; ++i)
            captions.append(QStringLiteral("Engine %1").arg(i));
        slots.setCaptions(captions);
        QVERIFY(slots.hasProfile());
        QCOMPARE(slots.captions(), captions.mid(0, EngineSlotCount));
        // The blank turns into an underscore: "Engine 39" gives "Engine_39".
        QCOMPARE(slots.at(EngineSlotCount - 1).wireName(), QStringLiteral("Engine_%1").arg(EngineSlotCount - 1));

        // Ticks: greyed does not count; slots outside the model change nothing.
        QVERIFY(slots.setTickState(0, TickState::Clear));
        QVERIFY(slots.setTickState(1, TickState::Greyed));
        // EngineSlotCount is the first index past the end.
        QVERIFY(!slots.setTickState(EngineSlotCount, TickState::Clear));
        QVERIFY(!slots.setTickState(-1, TickState::Clear));
        QCOMPARE(slots.at(2).tickState, TickState::Ticked);
        // Slot 0 is clear and slot 1 greyed, which leaves 38 of 40.
        QCOMPARE(slots.selectedCount(), EngineSlotCount - 2);
        // Reading outside the model gives an empty caption and Clear instead of failing.
        QCOMPARE(slots.at(EngineSlotCount).caption, QString());
        QCOMPARE(slots.at(EngineSlotCount).tickState, TickState::Clear);
        slots.setAllTickStates(TickState::Clear);
        QCOMPARE(slots.tickStates(), QList<TickState>(EngineSlotCount, TickState::Clear));
        QCOMPARE(SelectedCountText(slots.selectedCount()), QStringLiteral("0 of 40 Search Engines Selected"));
    }

    // App.ini keeps the three states as the numbers 0, 1 and 2.
    void tickStateNumbers()
    {
        QCOMPARE(TickStateNumber(TickState::Clear), 0);
        QCOMPARE(TickStateNumber(TickState::Ticked), 1);
        QCOMPARE(TickStateNumber(TickState::Greyed), 2);
        for (const int number : {0, 1, 2})
            QCOMPARE(TickStateNumber(*TickStateFromNumber(number)), number);
        // A number outside 0 to 2 gives an empty optional, so callers must test it before using
        // the value.
        QVERIFY(!TickStateFromNumber(3));
        QVERIFY(!TickStateFromNumber(-1));
    }

    void partnerSearch_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QString>("address");
        const QString base = QStringLiteral("http://search.norvexa.example/cgi-bin/search.cgi?term=");
        QTest::newRow("empty") << QString() << base;
        QTest::newRow("blanks only") << QStringLiteral("   ") << base;
        // Each inner blank becomes its own plus, so two blanks give "++".
        QTest::newRow("two inner blanks, outer blanks removed")
            << QStringLiteral("  a  b ") << base + QStringLiteral("a++b");
        QTest::newRow("ampersand") << QStringLiteral("AT&T") << base + QStringLiteral("AT%26T");
        // A typed plus has to become %2B, since a bare plus already stands for a blank.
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
