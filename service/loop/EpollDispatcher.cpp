#include "EpollDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr std::size_t FirstEventRoom = 256;
constexpr std::size_t MostEventRoom = 65536;

std::uint8_t Bit(QSocketNotifier::Type type) { return std::uint8_t(1u << unsigned(type)); }

// Milliseconds until a moment this many nanoseconds away, rounded up (a
// wait that ends before a timer is due only turns the loop once more).
int MsUntil(qint64 leftNs) { return leftNs <= 0 ? 0 : int(std::min<qint64>(INT_MAX, (leftNs + 999999) / 1000000)); }

} // namespace

EpollDispatcher::EpollDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent)
    , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    , m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_epoll < 0 || m_wakeFd < 0)
        qFatal("quillomat-service: no event loop: %s", std::strerror(errno));
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event) != 0)
        qFatal("quillomat-service: no event loop: %s", std::strerror(errno));
    m_events.resize(FirstEventRoom);
}

EpollDispatcher::~EpollDispatcher()
{
    ::close(m_wakeFd);
    ::close(m_epoll);
}

std::uint32_t EpollDispatcher::Wanted(const Watch &watch)
{
    return (watch.read ? EPOLLIN : 0u) | (watch.write ? EPOLLOUT : 0u) | (watch.exception ? EPOLLPRI : 0u);
}

qint64 EpollDispatcher::NowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void EpollDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    Watch &watch = m_watches[fd];
    QSocketNotifier *&slot = watch.slot(notifier->type());
    if (slot && slot != notifier) {
        // Most likely the old one's descriptor was closed under it and the
        // number is in use again: handed to the kernel afresh.
        qWarning("quillomat-service: two notifiers of one kind for descriptor %d; the newer one is kept", fd);
        watch.inKernel = 0;
    }
    slot = notifier;
    markChanged(watch, fd);
}

void EpollDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    Watch &watch = it->second;
    QSocketNotifier *&slot = watch.slot(notifier->type());
    if (slot != notifier)
        return;
    slot = nullptr;
    const std::uint8_t bit = Bit(notifier->type());
    if (watch.pending & bit) {
        watch.pending &= std::uint8_t(~bit);
        forgetReady(notifier);
    }
    if (Wanted(watch) != 0) {
        markChanged(watch, fd);
        return;
    }
    // The last notifier of the descriptor: it leaves the set now, while it
    // is still open, so that a descriptor opened later under the same number
    // starts afresh.
    if (watch.inKernel != 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (!watch.pollable)
        m_unpollable.erase(std::remove(m_unpollable.begin(), m_unpollable.end(), fd), m_unpollable.end());
    m_watches.erase(it);
}

// Lists a descriptor whose interest changed, for the kernel to hear of just
// before the wait.
void EpollDispatcher::markChanged(Watch &watch, int fd)
{
    if (watch.pollable && !watch.changed) {
        watch.changed = true;
        m_changed.push_back(fd);
    }
}

void EpollDispatcher::applyChanges()
{
    for (const int fd : m_changed) {
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        Watch &watch = it->second;
        watch.changed = false;
        const std::uint32_t wanted = Wanted(watch);
        if (!watch.pollable || wanted == watch.inKernel)
            continue;
        epoll_event event {};
        event.events = wanted;
        event.data.fd = fd;
        int done = ::epoll_ctl(m_epoll, watch.inKernel ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
        if (done != 0 && errno == EEXIST)
            done = ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
        else if (done != 0 && errno == ENOENT)
            done = ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
        if (done == 0) {
            watch.inKernel = wanted;
        } else if (errno == EPERM) {
            // A regular file: poll calls it always ready, and so does this.
            watch.pollable = false;
            watch.inKernel = 0;
            m_unpollable.push_back(fd);
        } else {
            qWarning("quillomat-service: descriptor %d cannot be watched: %s", fd, std::strerror(errno));
        }
    }
    m_changed.clear();
}

void EpollDispatcher::forgetReady(QSocketNotifier *notifier)
{
    for (std::size_t i = m_readyNext; i < m_ready.size(); ++i) {
        if (m_ready[i].notifier == notifier)
            m_ready[i].notifier = nullptr;
    }
}

// Lists a notifier to be activated, once: a loop run inside a handler sees
// the same descriptor ready again before the outer turn comes to it.
void EpollDispatcher::markReady(Watch &watch, int fd, QSocketNotifier *notifier)
{
    const std::uint8_t bit = Bit(notifier->type());
    if (watch.pending & bit)
        return;
    watch.pending |= bit;
    m_ready.push_back({notifier, fd, bit});
}

int EpollDispatcher::waitMs(bool canWait, bool includeTimers) const
{
    if (!canWait || !m_unpollable.empty() || m_readyNext < m_ready.size())
        return 0;
    if (!includeTimers || m_schedule.empty())
        return -1;
    return MsUntil(m_schedule.begin()->first - NowNs());
}

void EpollDispatcher::drainWakeUps()
{
    eventfd_t count = 0;
    [[maybe_unused]] const int drained = ::eventfd_read(m_wakeFd, &count);
    m_wakeUps.storeRelease(0);
}

void EpollDispatcher::collectReady(int count)
{
    for (int i = 0; i < count; ++i) {
        const epoll_event &event = m_events[std::size_t(i)];
        const int fd = event.data.fd;
        if (fd == m_wakeFd) {
            drainWakeUps();
            continue;
        }
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        Watch &watch = it->second;
        const std::uint32_t happened = event.events;
        // As poll's results are read: a hang-up or an error wakes a reader,
        // an error a writer too.
        if (watch.read && (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            markReady(watch, fd, watch.read);
        if (watch.write && (happened & (EPOLLOUT | EPOLLERR)))
            markReady(watch, fd, watch.write);
        if (watch.exception && (happened & EPOLLPRI))
            markReady(watch, fd, watch.exception);
    }
    if (std::size_t(count) == m_events.size() && m_events.size() < MostEventRoom)
        m_events.resize(m_events.size() * 2);
}

int EpollDispatcher::activateNotifiers()
{
    for (const int fd : m_unpollable) {
        Watch &watch = m_watches.at(fd);
        if (watch.read)
            markReady(watch, fd, watch.read);
        if (watch.write)
            markReady(watch, fd, watch.write);
    }
    int activated = 0;
    // A handler may run a loop of its own, which goes on with this list.
    while (m_readyNext < m_ready.size()) {
        const Ready ready = m_ready[m_readyNext++];
        QSocketNotifier *notifier = ready.notifier;
        if (!notifier)
            continue;
        m_watches.at(ready.fd).pending &= std::uint8_t(~ready.bit);
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(notifier, &event);
        ++activated;
    }
    m_ready.clear();
    m_readyNext = 0;
    return activated;
}

int EpollDispatcher::activateTimers()
{
    if (m_schedule.empty())
        return 0;
    const qint64 now = NowNs();
    // The timers due now; one started or moved by a handler waits for the
    // next turn.
    std::vector<int> due;
    for (const auto &[dueNs, id] : m_schedule) {
        if (dueNs > now)
            break;
        due.push_back(id);
    }
    int fired = 0;
    for (const int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.firing || it->second.dueNs > now)
            continue;
        Timer &timer = it->second;
        m_schedule.erase({timer.dueNs, id});
        // Kept in step with when it was due; after a long handler or a
        // stopped machine it starts again from now instead of catching up.
        timer.dueNs += timer.intervalMs * 1000000;
        if (timer.dueNs <= now)
            timer.dueNs = now + timer.intervalMs * 1000000;
        m_schedule.emplace(timer.dueNs, id);
        timer.firing = true;
        QObject *object = timer.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        ++fired;
        it = m_timers.find(id);
        if (it != m_timers.end())
            it->second.firing = false;
    }
    return fired;
}

void EpollDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    if (timerId < 1 || interval < 0 || !object)
        return;
    unregisterTimer(timerId);
    Timer timer;
    timer.object = object;
    timer.intervalMs = interval;
    timer.type = timerType;
    timer.dueNs = NowNs() + interval * 1000000;
    m_schedule.emplace(timer.dueNs, timerId);
    m_timers.emplace(timerId, timer);
}

bool EpollDispatcher::unregisterTimer(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return false;
    m_schedule.erase({it->second.dueNs, timerId});
    m_timers.erase(it);
    return true;
}

bool EpollDispatcher::unregisterTimers(QObject *object)
{
    bool any = false;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.object == object) {
            m_schedule.erase({it->second.dueNs, it->first});
            it = m_timers.erase(it);
            any = true;
        } else {
            ++it;
        }
    }
    return any;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> timers;
    for (const auto &[id, timer] : m_timers) {
        if (timer.object == object)
            timers.append(TimerInfo(id, int(timer.intervalMs), timer.type));
    }
    return timers;
}

int EpollDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    return MsUntil(it->second.dueNs - NowNs());
}

void EpollDispatcher::wakeUp()
{
    if (m_wakeUps.testAndSetAcquire(0, 1))
        ::eventfd_write(m_wakeFd, 1);
}

void EpollDispatcher::interrupt()
{
    m_interrupted.storeRelaxed(1);
    wakeUp();
}

bool EpollDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.storeRelaxed(0);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool includeTimers = !(flags & QEventLoop::X11ExcludeTimers);
    const bool includeNotifiers = !(flags & QEventLoop::ExcludeSocketNotifiers);
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.loadRelaxed();
    if (canWait)
        Q_EMIT aboutToBlock();
    if (m_interrupted.loadRelaxed())
        return false;

    int handled = 0;
    if (includeNotifiers) {
        applyChanges();
        int count = ::epoll_wait(m_epoll, m_events.data(), int(m_events.size()), waitMs(canWait, includeTimers));
        if (count < 0 && errno != EINTR)
            qWarning("quillomat-service: the event loop cannot wait: %s", std::strerror(errno));
        if (count > 0)
            collectReady(count);
        handled += activateNotifiers();
    } else {
        // Sockets are left for a later turn: only a wake-up or a timer ends
        // this wait.
        pollfd wake {m_wakeFd, POLLIN, 0};
        if (::poll(&wake, 1, waitMs(canWait, includeTimers)) > 0)
            drainWakeUps();
    }
    if (includeTimers)
        handled += activateTimers();
    return handled > 0;
}
