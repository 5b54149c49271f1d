#pragma once

#include "SharedLimits.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

struct redisAsyncContext;
struct redisReply;
class QSocketNotifier;

// Where a Redis server is: redis://[:password@]host[:port][/db]
struct RedisAddress
{
    QString host;
    int port = 6379;
    int database = 0;
    QByteArray password; // never logged
};

// Reads a redis:// address; false with the problem (never quoting the
// password) when it cannot be used.
bool ParseRedisAddress(const QString &text, RedisAddress *address, QString *problem);

// The limits kept in Redis, so that every instance of the service sees the
// same state. Each admission is one script, run atomically by Redis: the
// client's submissions of the last minute (a sorted set of times; an IPv6
// client's /48 has one more, counted with it), then a
// turn in each origin's pace (the theoretical time of the next request,
// which spaces requests 1/rate apart after a burst) unless the origin is held
// back (the end of its pause); the paces and the pauses are two hashes keyed
// by origin, read and written once per admission. Times come from the Redis
// server's clock, the one clock all instances share.
//
// The connection is hiredis's asynchronous one, driven by socket notifiers
// on the thread's event loop: nothing blocks. A command that gets no answer
// within the command time limit drops the connection; a lost connection is
// made again on the next command. While Redis cannot be reached every
// admission answers "not available".
class RedisLimits : public QObject, public SharedLimits
{
    Q_OBJECT

public:
    struct Settings
    {
        RedisAddress address;
        QByteArray keyPrefix = "quillomat:";
        int submissionsPerMinute = 10;         // 0 = no client limit
        int networkSubmissionsPerMinute = 40;  // per IPv6 /48, its /64 clients together; 0 = no limit
        double engineRequestsPerSecond = 10.0; // 0 = no pacing
        int engineBurst = 10;
        int commandTimeoutMs = 2000;
        int reconnectPauseMs = 250; // after a failed connection, before the next try
    };

    explicit RedisLimits(const Settings &settings, QObject *parent = nullptr);
    ~RedisLimits() override;

    void admit(const QString &client, const QStringList &origins, qint64 maxWaitMs, AdmitCallback done) override;
    void holdBack(const QString &origin, qint64 ms) override;
    void check(CheckCallback done) override;
    void rememberKeyMatch(const QString &keyFileUrl, const QString &key, qint64 ms) override;
    void recallKeyMatch(const QString &keyFileUrl, const QString &key, RecallCallback done) override;
    void takeAddresses(const QString &site, const QString &network, qint64 wanted, const TrafficCaps &caps,
                       qint64 nowMs, TrafficCallback done) override;
    bool pacesEngines() const override { return true; }
    void setClockOffsetMs(qint64 offset) override { m_clockOffset = offset; }

    bool isConnected() const { return m_context != nullptr && m_connected; }
    // Connects now rather than on the first command.
    void connectNow();

    using ReplyHandler = std::function<void(redisReply *)>; // null reply: no answer

private:
    struct Command;
    void send(const QList<QByteArray> &args, ReplyHandler handler);
    void evalScript(const QByteArray &sha, const QByteArray &body, const QList<QByteArray> &keysAndArgs, int keyCount,
                    ReplyHandler handler);
    bool ensureConnected();
    void dropConnection();
    void checkDeadlines();
    static void onReply(redisAsyncContext *context, void *reply, void *privdata);
    static void onConnect(const redisAsyncContext *context, int status);
    static void onDisconnect(const redisAsyncContext *context, int status);
    static void addRead(void *self);
    static void delRead(void *self);
    static void addWrite(void *self);
    static void delWrite(void *self);
    static void cleanup(void *self);

    Settings m_settings;
    QByteArray m_instance; // tells this instance's counted submissions apart
    quint64 m_sequence = 0;
    redisAsyncContext *m_context = nullptr;
    bool m_connected = false;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QElapsedTimer m_clock;
    qint64 m_failedAt = -1; // ms of m_clock when the last connection failed
    qint64 m_clockOffset = 0;
    std::deque<std::pair<quint64, qint64>> m_deadlines; // command number, deadline (ms), in sending order
    quint64 m_commandNumber = 0;
    quint64 m_answered = 0; // commands answered, in order
    QTimer m_deadlineTimer;
};
