// The client limit kept in the process: the sliding window, and the client
// keys that hold an IPv6 network together.
#include "RateLimiter.h"

#include <QHostAddress>
#include <QtTest>

class TestServiceLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rateLimiterSlidingWindow();
    void clientKeyGroupsIpv6Networks();
    void rateLimiterHoldsAnIpv6NetworkTogether();
};

void TestServiceLimits::rateLimiterSlidingWindow()
{
    RateLimiter limiter(3);
    qint64 retry = 0;
    QVERIFY(limiter.allow(QStringLiteral("a"), 1000));
    QVERIFY(limiter.allow(QStringLiteral("a"), 2000));
    QVERIFY(limiter.allow(QStringLiteral("a"), 3000));
    QVERIFY(!limiter.allow(QStringLiteral("a"), 4000, &retry));
    QCOMPARE(retry, qint64(57000));
    QVERIFY(limiter.allow(QStringLiteral("b"), 4000)); // another client is counted apart
    QVERIFY(!limiter.allow(QStringLiteral("a"), 60999));
    QVERIFY(limiter.allow(QStringLiteral("a"), 61000)); // the first one has left the window
    limiter.prune(200000);
    QCOMPARE(limiter.trackedClients(), qsizetype(0));
    RateLimiter unlimited(0);
    for (int i = 0; i < 100; ++i)
        QVERIFY(unlimited.allow(QStringLiteral("a"), 0));
}

void TestServiceLimits::clientKeyGroupsIpv6Networks()
{
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("192.0.2.7"))), QStringLiteral("192.0.2.7"));
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("::ffff:192.0.2.7"))), QStringLiteral("192.0.2.7"));
    QCOMPARE(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2:aaaa::1"))),
             ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2:bbbb::9"))));
    QVERIFY(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:2::1")))
            != ClientKey(QHostAddress(QStringLiteral("2001:db8:1:3::1"))));

    // The /48 of a /64 client; nothing for other keys.
    const struct
    {
        const char *client;
        const char *network;
    } cases[] = {
        {"2001:db8:1:2::/64", "2001:db8:1::/48"},
        {"2001:db8:1:ffff::/64", "2001:db8:1::/48"},
        {"2001:db8:2::/64", "2001:db8:2::/48"},
        {"192.0.2.7", ""},
        {"unix", ""},
        {"192.0.2.0/64", ""},
        {"nonsense/64", ""},
    };
    for (const auto &c : cases)
        QCOMPARE(NetworkKey(QLatin1String(c.client)), QLatin1String(c.network));
    QCOMPARE(NetworkKey(ClientKey(QHostAddress(QStringLiteral("2001:db8:1:abcd:1:2:3:4")))),
             QStringLiteral("2001:db8:1::/48"));
}

// Each /64 of a /48 is a client, and the /48 a window of its own: a holder
// of many /64s gets the /48's share, not a client's share per /64.
void TestServiceLimits::rateLimiterHoldsAnIpv6NetworkTogether()
{
    const auto client = [](int subnet, int network = 7) {
        return ClientKey(QHostAddress(QStringLiteral("2001:db8:%1:%2::1").arg(network).arg(subnet, 0, 16)));
    };
    qint64 retry = 0;
    RateLimiter limiter(2, 5);
    for (int i = 1; i <= 5; ++i)
        QVERIFY(limiter.allow(client(i), 1000 * i));
    // A sixth /64, its own window empty, is held by the /48 until its first leaves.
    QVERIFY(!limiter.allow(client(6), 10000, &retry));
    QCOMPARE(retry, qint64(1000 + RateLimiter::WindowMs - 10000));
    // Another /48 and an IPv4 client are not touched.
    QVERIFY(limiter.allow(client(6, 8), 10000));
    QVERIFY(limiter.allow(QStringLiteral("192.0.2.7"), 10000));
    // The refusal took nothing: one place frees up, one more goes.
    QVERIFY(limiter.allow(client(6), 61000));
    QVERIFY(!limiter.allow(client(7), 61000));

    // A client over its own limit is refused and counts nothing in its /48.
    RateLimiter own(2, 5);
    QVERIFY(own.allow(client(1), 0));
    QVERIFY(own.allow(client(1), 0));
    QVERIFY(!own.allow(client(1), 0));
    for (int i = 2; i <= 4; ++i)
        QVERIFY(own.allow(client(i), 0));
    QVERIFY(!own.allow(client(5), 0));

    // Both full: the wait is until both have room.
    RateLimiter both(1, 2);
    QVERIFY(both.allow(client(2), 0));
    QVERIFY(both.allow(client(1), 30000));
    QVERIFY(!both.allow(client(1), 40000, &retry));
    QCOMPARE(retry, qint64(30000 + RateLimiter::WindowMs - 40000));

    // Without a /48 limit each /64 is on its own; with only one, it alone holds.
    RateLimiter perClientOnly(1, 0);
    for (int i = 1; i <= 100; ++i)
        QVERIFY(perClientOnly.allow(client(i), 0));
    RateLimiter networkOnly(0, 3);
    for (int i = 1; i <= 3; ++i)
        QVERIFY(networkOnly.allow(client(1), 0));
    QVERIFY(!networkOnly.allow(client(2), 0));
    QVERIFY(networkOnly.allow(QStringLiteral("192.0.2.7"), 0));
}

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_service_limits.moc"
