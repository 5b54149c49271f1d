#pragma once

#include <QAbstractEventDispatcher>
#include <QAtomicInt>
#include <QSocketNotifier>

#include <cstdint>
#include <set>
#include <sys/epoll.h>
#include <unordered_map>
#include <utility>
#include <vector>

// The event loop of the service's thread, on Linux's epoll. Qt's own loop
// hands every watched descriptor to ppoll on every turn and walks them all
// again in user space; with a thousand kept-alive engine connections open,
// that walk was the largest single cost of a busy turn. Here the kernel keeps
// the set and a turn costs what is ready, not what is open.
//
// Everything a Qt event loop does is kept: posted events first, then the
// ready socket notifiers, then the due timers; wakeUp() from any thread;
// interrupt(); loops inside a handler; a timer never fires again while its
// own handler still runs. Changes of interest on a descriptor are handed to
// the kernel just before the wait, so a notifier switched on and off within
// one turn (as a socket's write notifier is around every flushed write)
// costs no system call; a descriptor whose last notifier goes away leaves
// the set at once, before its owner can close it and the number be reused.
// Descriptors epoll cannot watch (regular files) count as always ready, as
// poll reports them.
class EpollDispatcher final : public QAbstractEventDispatcher
{
    Q_OBJECT

public:
    explicit EpollDispatcher(QObject *parent = nullptr);
    ~EpollDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        std::uint32_t inKernel = 0; // the events the epoll set holds for it
        bool pollable = true;       // false: a file epoll refuses, always ready
        bool changed = false;       // listed in m_changed
        std::uint8_t pending = 0;   // bit per notifier type: listed in m_ready

        QSocketNotifier *&slot(QSocketNotifier::Type type)
        {
            return type == QSocketNotifier::Read ? read : type == QSocketNotifier::Write ? write : exception;
        }
    };
    struct Ready
    {
        QSocketNotifier *notifier; // null when it went meanwhile
        int fd;
        std::uint8_t bit;
    };
    struct Timer
    {
        QObject *object = nullptr;
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        qint64 dueNs = 0;
        bool firing = false; // its handler runs further up the stack
    };

    static std::uint32_t Wanted(const Watch &watch);
    static qint64 NowNs();
    void markChanged(Watch &watch, int fd);
    void applyChanges();
    void forgetReady(QSocketNotifier *notifier);
    void markReady(Watch &watch, int fd, QSocketNotifier *notifier);
    int waitMs(bool canWait, bool includeTimers) const;
    void drainWakeUps();
    void collectReady(int count);
    int activateNotifiers();
    int activateTimers();

    int m_epoll = -1;
    int m_wakeFd = -1;
    QAtomicInt m_wakeUps {0};
    QAtomicInt m_interrupted {0};

    std::unordered_map<int, Watch> m_watches;
    std::vector<int> m_changed;        // descriptors whose interest changed this turn
    std::vector<int> m_unpollable;     // descriptors that are always ready
    std::vector<epoll_event> m_events; // what one wait reports
    std::vector<Ready> m_ready;        // to activate, in order
    std::size_t m_readyNext = 0;

    std::unordered_map<int, Timer> m_timers;
    std::set<std::pair<qint64, int>> m_schedule; // (due, id), soonest first
};
