/*
 * Keeps submission counts, engine paces, pauses, key file matches and traffic counts in Redis, so
 * that several instances share them. Requests become commands in send(), which opens the
 * connection when needed and notes a deadline; hiredis is driven by two socket notifiers and hands
 * each answer to onReply(), which calls the request's handler. Decisions that read and then write
 * run as Lua scripts inside Redis, so no other instance gets in between. A lost, late or refused
 * connection reaches handlers as a null reply, and a pause follows a failure before the next
 * attempt. It all runs on the event loop, without locks.
 */
#include "RedisLimits.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QUrl>

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <vector>

namespace {

// KEYS: the client's key, the paces (a hash: origin -> time its next request
// is due, ms of the Redis clock), the hold-backs (a hash: origin -> end of
// its pause), the key of the client's IPv6 /48. ARGV: clock offset of the
// client count (ms), submissions per minute (0 = none counted), window (ms),
// this submission's member, interval between requests (ms; 0 = unpaced),
// burst, longest wait (ms), submissions per minute of the /48 (0 = none
// counted), then the origins (one per request; repeats allowed).
// Returns {allowed, retry after ms, then one delay per origin (-1 held back,
// -2 no turn in time)}. A few calls whatever the number of engines: the
// hashes are read and written once each.
const QByteArray AdmitScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local clientNow = now + tonumber(ARGV[1])
local window = tonumber(ARGV[3])
local counts = {{KEYS[1], tonumber(ARGV[2])}, {KEYS[4], tonumber(ARGV[8])}}
local wait = 0
for _, count in ipairs(counts) do
  local key, limit = count[1], count[2]
  if limit > 0 then
    redis.call('ZREMRANGEBYSCORE', key, '-inf', clientNow - window)
    local n = redis.call('ZCARD', key)
    if n >= limit then
      local frees = redis.call('ZRANGE', key, n - limit, n - limit, 'WITHSCORES')
      wait = math.max(wait, 1, math.ceil(tonumber(frees[2]) + window - clientNow))
    end
  end
end
if wait > 0 then
  return {0, wait}
end
for _, count in ipairs(counts) do
  if count[2] > 0 then
    redis.call('ZADD', count[1], clientNow, ARGV[4])
    redis.call('PEXPIRE', count[1], window)
  end
end
local out = {1, 0}
local count = #ARGV - 8
if count <= 0 then
  return out
end
local origins = {}
for i = 1, count do
  origins[i] = ARGV[8 + i]
end
local interval = tonumber(ARGV[5])
local tau = (tonumber(ARGV[6]) - 1) * interval
local maxWait = tonumber(ARGV[7])
local holds = redis.call('HMGET', KEYS[3], unpack(origins))
local paces = {}
if interval > 0 then
  paces = redis.call('HMGET', KEYS[2], unpack(origins))
end
local due = {}
local changed = false
for i = 1, count do
  local origin = origins[i]
  local delay = 0
  if holds[i] and tonumber(holds[i]) > now then
    delay = -1
  elseif interval > 0 then
    local tat = due[origin] or tonumber(paces[i] or '0')
    if tat < now then tat = now end
    local sendAt = math.max(now, tat - tau)
    if sendAt - now > maxWait then
      delay = -2
    else
      delay = math.ceil(sendAt - now)
      due[origin] = tat + interval
      changed = true
    end
  end
  out[#out + 1] = delay
end
if changed then
  local fields = {}
  for origin, tat in pairs(due) do
    fields[#fields + 1] = origin
    fields[#fields + 1] = string.format('%.3f', tat)
  end
  redis.call('HSET', KEYS[2], unpack(fields))
  redis.call('PEXPIRE', KEYS[2], 86400000)
end
return out
)lua";

// KEYS: the hold-backs. ARGV: the origin, the pause (ms). A longer pause
// already running stays.
const QByteArray HoldScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local ends = now + tonumber(ARGV[2])
if tonumber(redis.call('HGET', KEYS[1], ARGV[1]) or '0') < ends then
  redis.call('HSET', KEYS[1], ARGV[1], ends)
end
redis.call('PEXPIRE', KEYS[1], 86400000 + tonumber(ARGV[2]))
return 1
)lua";

// KEYS: the counts of the site's day, the network's day and the service's
// hour. ARGV: addresses wanted, then the three caps (0 = not counted), then
// the three windows' lengths (ms, how long a count is kept). Returns
// {granted, the cap that bound it: 0 none, 1 site, 2 network, 3 service}.
// Read and added to in one script, so two instances never both take the
// last room.
const QByteArray TrafficScript = R"lua(
local grant = tonumber(ARGV[1])
local bound = 0
for i = 1, 3 do
  local cap = tonumber(ARGV[1 + i])
  if cap > 0 then
    local room = math.max(0, cap - tonumber(redis.call('GET', KEYS[i]) or '0'))
    if room < grant then
      grant = room
      bound = i
    end
  end
end
if grant > 0 then
  for i = 1, 3 do
    if tonumber(ARGV[1 + i]) > 0 then
      redis.call('INCRBY', KEYS[i], grant)
      redis.call('PEXPIRE', KEYS[i], tonumber(ARGV[4 + i]))
    end
  end
end
return {grant, bound}
)lua";

// Redis names a script by the SHA-1 of its exact text. Computing it here means that an edited
// script gets its new name by itself.
QByteArray Sha1Hex(const QByteArray &text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex(); }

// These are initialised from top to bottom within the file, so the scripts must stay defined above
// their hashes.
const QByteArray AdmitSha = Sha1Hex(AdmitScript);
const QByteArray HoldSha = Sha1Hex(HoldScript);
const QByteArray TrafficSha = Sha1Hex(TrafficScript);

// A null reply is what hiredis passes when the connection went away before the answer, so it
// counts as an error too.
bool IsError(const redisReply *reply) { return !reply || reply->type == REDIS_REPLY_ERROR; }

QString ReplyProblem(const redisReply *reply)
{
    if (!reply)
        return QStringLiteral("no answer from Redis");
    if (reply->type == REDIS_REPLY_ERROR)
        return QString::fromUtf8(reply->str, qsizetype(reply->len));
    return QStringLiteral("an unexpected answer from Redis");
}

} // namespace

// The result is collected in a local and copied out at the end, so a refused text leaves *address
// untouched. Both pointers may be null when the caller wants just the verdict.
bool ParseRedisAddress(const QString &text, RedisAddress *address, QString *problem)
{
    const QUrl url(text, QUrl::StrictMode);
    auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (!url.isValid() || url.scheme() != QLatin1String("redis"))
        return fail(QStringLiteral("redis must be an address of the form redis://host:port/db"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("the redis address names no host"));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("the redis address takes no query"));
    RedisAddress result;
    result.host = url.host();
    result.port = url.port(6379);
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // "/2" has become "2" and selects database 2; an address without a path, or with "/" alone,
    // keeps the default database. "/2/x" is no number and is refused.
    if (!path.isEmpty()) {
        bool ok = false;
        result.database = path.toInt(&ok);
        if (!ok || result.database < 0 || result.database > 1000000)
            return fail(QStringLiteral("the redis database must be a number"));
    }
    // Decoded fully, so that "p%40ss" in the address is sent to Redis as "p@ss".
    result.password = url.password(QUrl::FullyDecoded).toUtf8();
    if (address)
        *address = result;
    return true;
}

// What travels through hiredis as the private data of one command. It is deleted in onReply(), or
// in send() when hiredis does not take the command.
struct RedisLimits::Command
{
    RedisLimits *owner = nullptr;
    // Rises by one with each command, over all connections, so that an answer can be matched to
    // its deadline.
    quint64 number = 0;
    ReplyHandler handler;
};

// The random instance name goes in front of each submission's member in the client counts, so that
// two instances numbering from 1 do not write the same member.
RedisLimits::RedisLimits(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_instance(QByteArray::number(QRandomGenerator::system()->generate64(), 36))
{
    m_clock.start();
    // Deadlines are looked at four times per timeout, but no more often than every 20 ms and no
    // less than every 500 ms: a timeout of 1000 ms gives 250, one of 4000 ms gives 500.
    m_deadlineTimer.setInterval(qBound(20, settings.commandTimeoutMs / 4, 500));
    connect(&m_deadlineTimer, &QTimer::timeout, this, &RedisLimits::checkDeadlines);
}

// Commands still waiting get a null reply from within this call, so whatever their handlers use
// must still exist.
RedisLimits::~RedisLimits() { dropConnection(); }

void RedisLimits::connectNow()
{
    // Clearing the time of the last failure skips the pause that would otherwise refuse a new
    // attempt.
    m_failedAt = -1;
    ensureConnected();
}

bool RedisLimits::ensureConnected()
{
    // Also true while the connection is still being made: hiredis buffers commands until then.
    if (m_context)
        return true;
    // After a failure commands fail at once instead of each waiting on a dead server. With a pause
    // of 1000 ms and a failure at 5000, a call at 5900 is refused and one at 6000 tries again.
    if (m_failedAt >= 0 && m_clock.elapsed() - m_failedAt < m_settings.reconnectPauseMs)
        return false;
    redisAsyncContext *context = redisAsyncConnect(m_settings.address.host.toUtf8().constData(),
                                                   m_settings.address.port);
    // hiredis reports an early failure in a context that has to be freed all the same. No callback
    // is set yet, so the time of failure is noted here.
    if (!context || context->err) {
        if (context)
            redisAsyncFree(context);
        m_failedAt = m_clock.elapsed();
        return false;
    }
    // Set before AUTH and SELECT are sent below: send() calls this method again and must find the
    // context instead of opening another.
    m_context = context;
    m_connected = false;
    context->data = this;
    const int fd = context->c.fd;
    m_read = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    // Both start disabled and hiredis switches them through the hooks below. A write notifier left
    // on would fire without pause, as an idle socket is nearly always writable.
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    // A notifier is deleted later than its context, so the context is checked before use.
    connect(m_read, &QSocketNotifier::activated, this, [this] {
        if (m_context)
            redisAsyncHandleRead(m_context);
    });
    connect(m_write, &QSocketNotifier::activated, this, [this] {
        if (m_context)
            redisAsyncHandleWrite(m_context);
    });
    context->ev.data = this;
    context->ev.addRead = &RedisLimits::addRead;
    context->ev.delRead = &RedisLimits::delRead;
    context->ev.addWrite = &RedisLimits::addWrite;
    context->ev.delWrite = &RedisLimits::delWrite;
    context->ev.cleanup = &RedisLimits::cleanup;
    // Setting this callback makes hiredis ask for a write event, by which it notices that the
    // connection stands; the event hooks must be in place before it.
    redisAsyncSetConnectCallback(context, &RedisLimits::onConnect);
    redisAsyncSetDisconnectCallback(context, &RedisLimits::onDisconnect);
    // The first commands on the connection: the password and the database.
    // They go out once it is made, before anything else.
    if (!m_settings.address.password.isEmpty())
        send({"AUTH", m_settings.address.password}, {});
    // Sent after AUTH, since a server that wants a password refuses other commands until it has
    // one.
    if (m_settings.address.database != 0)
        send({"SELECT", QByteArray::number(m_settings.address.database)}, {});
    return m_context != nullptr;
}

void RedisLimits::dropConnection()
{
    redisAsyncContext *context = m_context;
    if (!context)
        return;
    // Forgotten first: every command still waiting is answered with no reply
    // from within the free, and what those answers send goes to a new one.
    m_context = nullptr;
    m_connected = false;
    // Emptied before the free, because handlers called from within it may send again, and the
    // deadlines of those new commands must stay.
    m_deadlines.clear();
    redisAsyncFree(context);
}

// The handler is called once: later from onReply(), or with null before this method returns when
// the command cannot be sent. Callers must be ready for both.
void RedisLimits::send(const QList<QByteArray> &args, ReplyHandler handler)
{
    if (!ensureConnected()) {
        if (handler)
            handler(nullptr);
        return;
    }
    // Pointers and lengths are passed apart, so arguments may hold blanks or null bytes. hiredis
    // copies them into its output buffer during the call, so they need not live longer.
    std::vector<const char *> argv;
    std::vector<size_t> lengths;
    argv.reserve(size_t(args.size()));
    lengths.reserve(size_t(args.size()));
    for (const QByteArray &arg : args) {
        argv.push_back(arg.constData());
        lengths.push_back(size_t(arg.size()));
    }
    auto *command = new Command {this, ++m_commandNumber, std::move(handler)};
    if (redisAsyncCommandArgv(m_context, &RedisLimits::onReply, command, int(argv.size()), argv.data(), lengths.data())
        != REDIS_OK) {
        // A command hiredis refused never comes back through onReply(), so it is freed here. The
        // handler is moved out first, as it outlives the command.
        ReplyHandler failed = std::move(command->handler);
        delete command;
        if (failed)
            failed(nullptr);
        return;
    }
    // Every command gets the same timeout, so entries added in the order of sending are also in
    // order of their deadlines, and the first is the earliest.
    m_deadlines.emplace_back(command->number, m_clock.elapsed() + m_settings.commandTimeoutMs);
    if (!m_deadlineTimer.isActive())
        m_deadlineTimer.start();
}

void RedisLimits::evalScript(const QByteArray &sha, const QByteArray &body, const QList<QByteArray> &keysAndArgs,
                             int keyCount, ReplyHandler handler)
{
    // The hash is tried first, which spares sending the whole script with each request.
    QList<QByteArray> args {"EVALSHA", sha, QByteArray::number(keyCount)};
    args += keysAndArgs;
    // Redis keeps the scripts it has seen until it restarts; after that the
    // script goes once in full, and is known again.
    send(args, [this, body, keysAndArgs, keyCount, handler = std::move(handler)](redisReply *reply) {
        // Redis answers NOSCRIPT before running anything, so sending the script in full does not
        // count a submission twice. The second command has a deadline of its own, so the caller
        // may wait up to about two timeouts.
        if (reply && reply->type == REDIS_REPLY_ERROR
            && QByteArray(reply->str, qsizetype(reply->len)).startsWith("NOSCRIPT")) {
            QList<QByteArray> full {"EVAL", body, QByteArray::number(keyCount)};
            full += keysAndArgs;
            send(full, handler);
            return;
        }
        if (handler)
            handler(reply);
    });
}

void RedisLimits::onReply(redisAsyncContext *, void *reply, void *privdata)
{
    auto *command = static_cast<Command *>(privdata);
    RedisLimits *self = command->owner;
    auto &deadlines = self->m_deadlines;
    // Redis answers in order, so this answer settles every deadline up to its number. Numbers on a
    // newer connection are higher: the late end of command 7 does not remove the deadline of
    // command 12.
    while (!deadlines.empty() && deadlines.front().first <= command->number)
        deadlines.pop_front();
    // The command is freed before its handler runs, because the handler may send again or cause
    // the connection to be dropped.
    ReplyHandler handler = std::move(command->handler);
    delete command;
    // hiredis frees the reply once this callback returns, so a handler copies what it wants to
    // keep.
    if (handler)
        handler(static_cast<redisReply *>(reply));
}

void RedisLimits::checkDeadlines()
{
    if (m_deadlines.empty()) {
        // The timer rests while nothing is waiting; send() starts it again.
        m_deadlineTimer.stop();
        return;
    }
    // Looking at the first entry is enough, as it is the earliest. The whole connection goes,
    // because answers come in order and one that is stuck holds up all behind it.
    if (m_deadlines.front().second <= m_clock.elapsed()) {
        qWarning("quillomat-service: Redis did not answer within %d ms; the connection is dropped",
                 m_settings.commandTimeoutMs);
        // Noted before the drop, so that handlers which send again from within it run into the
        // reconnect pause.
        m_failedAt = m_clock.elapsed();
        dropConnection();
    }
}

void RedisLimits::onConnect(const redisAsyncContext *context, int status)
{
    auto *self = static_cast<RedisLimits *>(context->data);
    if (status == REDIS_OK) {
        self->m_connected = true;
        self->m_failedAt = -1;
    } else {
        // hiredis frees the context after this call.
        self->m_failedAt = self->m_clock.elapsed();
        // Forgotten here, so that dropConnection() does not free it a second time and a later
        // send() can make a new one.
        self->m_context = nullptr;
        self->m_connected = false;
    }
}

void RedisLimits::onDisconnect(const redisAsyncContext *context, int status)
{
    auto *self = static_cast<RedisLimits *>(context->data);
    // An orderly disconnect sets no pause; the next command may connect right away.
    if (status != REDIS_OK)
        self->m_failedAt = self->m_clock.elapsed();
    // By the time an old context reports its end, a newer one may be in use, and that one must not
    // be forgotten.
    if (self->m_context == context) {
        self->m_context = nullptr;
        self->m_connected = false;
    }
}

void RedisLimits::addRead(void *self)
{
    // The notifier is null once cleanup() has run, and the hook then does nothing.
    if (auto *limits = static_cast<RedisLimits *>(self); limits->m_read)
        limits->m_read->setEnabled(true);
}

void RedisLimits::delRead(void *self)
{
    if (auto *limits = static_cast<RedisLimits *>(self); limits->m_read)
        limits->m_read->setEnabled(false);
}

void RedisLimits::addWrite(void *self)
{
    // hiredis asks for this while it has output waiting, and takes it back through delWrite() when
    // the buffer is empty.
    if (auto *limits = static_cast<RedisLimits *>(self); limits->m_write)
        limits->m_write->setEnabled(true);
}

void RedisLimits::delWrite(void *self)
{
    if (auto *limits = static_cast<RedisLimits *>(self); limits->m_write)
        limits->m_write->setEnabled(false);
}

void RedisLimits::cleanup(void *self)
{
    // The socket goes with the context: its notifiers go first, later, as
    // this may run inside one of their own signals.
    auto *limits = static_cast<RedisLimits *>(self);
    for (QSocketNotifier *notifier : {limits->m_read, limits->m_write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    limits->m_read = nullptr;
    limits->m_write = nullptr;
}

// Asks in one script run whether the client may submit and when each engine request may go. The
// arguments are found by position: four keys, eight fixed values, then one origin per request, so
// a new value must be added both here and in the script. A refused client returns before the
// pacing part, and so uses up no engine's turn.
void RedisLimits::admit(const QString &client, const QStringList &origins, qint64 maxWaitMs, AdmitCallback done)
{
    const QByteArray &prefix = m_settings.keyPrefix;
    const bool counted = m_settings.submissionsPerMinute > 0 && !client.isEmpty();
    // Empty for an IPv4 client as well, and the limit passed below is then 0, which makes the
    // script skip this count.
    const QString network = m_settings.networkSubmissionsPerMinute > 0 ? NetworkKey(client) : QString();
    QList<QByteArray> keysAndArgs;
    keysAndArgs.reserve(4 + 8 + origins.size());
    // The key is passed even when the client is not counted, so that the keys behind it keep their
    // places.
    keysAndArgs.append(prefix + "client:" + client.toUtf8());
    keysAndArgs.append(prefix + "pace");
    keysAndArgs.append(prefix + "hold");
    // An IPv6 client's /48 is counted beside it (nothing is kept under the
    // key when there is none).
    keysAndArgs.append(prefix + "network:" + network.toUtf8());
    const int keyCount = 4;
    const double rate = m_settings.engineRequestsPerSecond;
    // Shifts the time for the client counts alone; paces and pauses follow the Redis clock
    // unshifted.
    keysAndArgs.append(QByteArray::number(m_clockOffset));
    keysAndArgs.append(QByteArray::number(counted ? m_settings.submissionsPerMinute : 0));
    keysAndArgs.append(QByteArray::number(RateLimiter::WindowMs));
    // The count is a sorted set, in which a repeated member would replace the earlier one instead
    // of adding to it; the rising number keeps each submission apart.
    keysAndArgs.append(m_instance + ':' + QByteArray::number(++m_sequence));
    // The rate becomes the gap between requests: 2 per second gives 500 ms. With a burst of 3 the
    // script lets a request run up to 1000 ms ahead of its pace, so four requests to an idle
    // origin get the delays 0, 0, 0 and 500.
    keysAndArgs.append(rate > 0 ? QByteArray::number(1000.0 / rate, 'f', 6) : QByteArray("0"));
    // A burst below 1 would make the script's allowance negative and delay even the first request
    // to an idle origin.
    keysAndArgs.append(QByteArray::number(qMax(1, m_settings.engineBurst)));
    // At 0 a request gets a turn only when it can go at once; one that would have to wait comes
    // back as -2.
    keysAndArgs.append(QByteArray::number(qMax<qint64>(0, maxWaitMs)));
    keysAndArgs.append(QByteArray::number(network.isEmpty() ? 0 : m_settings.networkSubmissionsPerMinute));
    for (const QString &origin : origins)
        keysAndArgs.append(origin.toUtf8());
    const qsizetype expected = origins.size();
    evalScript(AdmitSha, AdmitScript, keysAndArgs, keyCount, [done = std::move(done), expected](redisReply *reply) {
        Admission admission;
        // available tells the caller that Redis gave no usable answer, which is different from a
        // client over its limit. A null reply is not logged here.
        if (IsError(reply) || reply->type != REDIS_REPLY_ARRAY || reply->elements < 2) {
            if (reply)
                qWarning("quillomat-service: the limits in Redis could not be asked: %s",
                         qPrintable(ReplyProblem(reply)));
            admission.available = false;
            admission.allowed = false;
            done(admission);
            return;
        }
        admission.allowed = reply->element[0]->integer == 1;
        // With a limit of 10 and ten submissions counted, the oldest 45 seconds ago, this is
        // 15000: the time until that one leaves the window. When both windows are full, the longer
        // wait counts.
        admission.retryAfterMs = reply->element[1]->integer;
        if (admission.allowed) {
            // Three origins must give five elements. With any other number the delays could not be
            // matched to their requests, so the answer counts as unavailable.
            if (qsizetype(reply->elements) != expected + 2) {
                admission.available = false;
                admission.allowed = false;
                done(admission);
                return;
            }
            // The delays keep the order of the origins, and -1 and -2 are passed on as they are.
            for (size_t i = 2; i < reply->elements; ++i)
                admission.delaysMs.append(reply->element[i]->integer);
        }
        done(admission);
    });
}

void RedisLimits::holdBack(const QString &origin, qint64 ms)
{
    // Without a positive length there is no pause to keep, and nothing is sent.
    if (ms <= 0)
        return;
    // Written to the same hash that admit() reads, so the pause holds for all instances with this
    // key prefix. The caller is not told the outcome; a failure is only logged.
    evalScript(HoldSha, HoldScript, {m_settings.keyPrefix + "hold", origin.toUtf8(), QByteArray::number(ms)}, 1,
               [origin](redisReply *reply) {
                   if (IsError(reply))
                       qWarning("quillomat-service: the pause of %s could not be kept in Redis: %s", qPrintable(origin),
                                qPrintable(ReplyProblem(reply)));
               });
}

// A remembered key file match is a key that lives as long as the match is
// believed: its name is the address, its value the key it held.
void RedisLimits::rememberKeyMatch(const QString &keyFileUrl, const QString &key, qint64 ms)
{
    // Redis refuses a lifetime that is not positive, so such a match is not sent.
    if (ms <= 0)
        return;
    // Value and lifetime are set in one command, so no match can stay behind without an end. A new
    // match for the same address replaces the old one and starts its time afresh.
    send({"SET", m_settings.keyPrefix + "keyfile:" + keyFileUrl.toUtf8(), key.toUtf8(), "PX", QByteArray::number(ms)},
         [](redisReply *reply) {
             if (IsError(reply))
                 qWarning("quillomat-service: a key file match could not be kept in Redis: %s",
                          qPrintable(ReplyProblem(reply)));
         });
}

void RedisLimits::recallKeyMatch(const QString &keyFileUrl, const QString &key, RecallCallback done)
{
    send({"GET", m_settings.keyPrefix + "keyfile:" + keyFileUrl.toUtf8()},
         [key = key.toUtf8(), done = std::move(done)](redisReply *reply) {
             // A missing entry, a different key and a Redis that does not answer all give false,
             // so false means no more than that no match is remembered.
             done(reply && reply->type == REDIS_REPLY_STRING && QByteArray(reply->str, qsizetype(reply->len)) == key);
         });
}

void RedisLimits::takeAddresses(const QString &site, const QString &network, qint64 wanted, const TrafficCaps &caps,
                                qint64 nowMs, TrafficCallback done)
{
    // The windows come from the time passed in, not from the Redis clock, so instances add to the
    // same count as long as their times give the same day and hour.
    const TrafficWindows windows = TrafficWindowsAt(nowMs);
    const QByteArray &prefix = m_settings.keyPrefix;
    const QByteArray day = QByteArray::number(windows.day);
    const bool countNetwork = caps.perNetworkDay > 0 && !network.isEmpty();
    // Each count lives a little past its window, then goes by itself.
    constexpr qint64 Margin = 60 * 1000;
    // Three keys, the number wanted, three caps and three lifetimes, in the order the script
    // indexes them. With 50 wanted and room for 80, 30 and 40, the script grants 30, adds 30 to
    // each count and names the network as the cap. The day or hour in a key's name starts a fresh
    // count when the window changes; with one hour of the day left, a day's count is kept for
    // 3660000 ms.
    const QList<QByteArray> keysAndArgs {
        prefix + "sent:site:" + day + ':' + site.toUtf8(),
        prefix + "sent:network:" + day + ':' + network.toUtf8(),
        prefix + "sent:service:" + QByteArray::number(windows.hour),
        QByteArray::number(qMax<qint64>(0, wanted)),
        QByteArray::number(qMax<qint64>(0, caps.perSiteDay)),
        QByteArray::number(countNetwork ? caps.perNetworkDay : 0),
        QByteArray::number(qMax<qint64>(0, caps.serviceHour)),
        QByteArray::number(windows.dayEndsMs - nowMs + Margin),
        QByteArray::number(windows.dayEndsMs - nowMs + Margin),
        QByteArray::number(windows.hourEndsMs - nowMs + Margin),
    };
    evalScript(TrafficSha, TrafficScript, keysAndArgs, 3, [done = std::move(done), windows](redisReply *reply) {
        TrafficGrant grant;
        if (IsError(reply) || reply->type != REDIS_REPLY_ARRAY || reply->elements != 2) {
            if (reply)
                qWarning("quillomat-service: the traffic counts in Redis could not be asked: %s",
                         qPrintable(ReplyProblem(reply)));
            // Marks the counts as unreachable, so the caller can tell this from a grant of nothing
            // because a cap is used up.
            grant.available = false;
            done(grant);
            return;
        }
        grant.granted = reply->element[0]->integer;
        const long long bound = reply->element[1]->integer;
        // The script's number is the place of the cap in its loop, so the order of the caps above
        // and the order here must agree. On a tie the earlier cap is named, since a later one must
        // leave strictly less room.
        grant.cap = bound == 1 ? TrafficCap::Site
            : bound == 2       ? TrafficCap::Network
            : bound == 3       ? TrafficCap::Service
                               : TrafficCap::None;
        grant.moreFromMs = TrafficCapEndsMs(grant.cap, windows);
        done(grant);
    });
}

void RedisLimits::check(CheckCallback done)
{
    // Sent the same way as any other command, so it opens a connection when there is none, and
    // fails at once during the pause after a failure.
    send({"PING"}, [done = std::move(done)](redisReply *reply) {
        // An error reply, such as one asking for a password, fails the check and its text becomes
        // the reason.
        if (reply && reply->type == REDIS_REPLY_STATUS && QByteArray(reply->str, qsizetype(reply->len)) == "PONG")
            done(true, QString());
        else
            done(false, ReplyProblem(reply));
    });
}
