// The service thread's epoll event loop: timers, posted events, wake-ups
// from other threads, socket notifiers (their removal while others wait in
// the same turn, a descriptor number used again, a file epoll refuses), loops
// inside a handler, and Qt's sockets and processes running on it.
#include "EpollDispatcher.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected pair of Unix stream sockets, closed at the end.
struct SocketPair
{
    // -1 stands for "not open", so that closeAll() can tell what is left to close.
    int fd[2] = {-1, -1};
    // Non-blocking, so that drain() ends when the buffer is empty instead of waiting for more
    // bytes.
    SocketPair() { QVERIFY2(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd) == 0, "socketpair"); }
    ~SocketPair() { closeAll(); }
    // May run twice: each number is set back to -1 once closed, so the destructor does nothing
    // after an explicit call and cannot close a number that meanwhile belongs to something else.
    void closeAll()
    {
        for (int &f : fd) {
            if (f >= 0)
                ::close(f);
            f = -1;
        }
    }
    // Writes to fd[1], which makes fd[0] readable; the notifiers in these tests therefore all
    // watch fd[0].
    void send(char byte = 'x') const { QCOMPARE(::write(fd[1], &byte, 1), ssize_t(1)); }
    // Read handlers call this because a notifier goes on firing as long as unread bytes are left.
    // It ends at the first read() that returns 0 or -1.
    void drain() const
    {
        char buffer[64];
        while (::read(fd[0], buffer, sizeof buffer) > 0) { }
    }
};

} // namespace

class TestServiceLoop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isTheLoopInUse();
    void timersFireInOrderAndStop();
    void timerDoesNotFireInsideItsOwnHandler();
    void timerQueries();
    void postedEventsAndDeferredDeletes();
    void wakeUpFromAnotherThread();
    void readAndWriteNotifiersOnOneDescriptor();
    void notifierRemovedWhileWaitingInTheSameTurn();
    void descriptorNumberUsedAgain();
    void regularFileCountsAsReady();
    void loopInsideAHandler();
    void tcpAndProcessRunOnIt();
};

void TestServiceLoop::isTheLoopInUse()
{
    // The cast gives null for any other dispatcher. Without this check the remaining tests could
    // pass on Qt's own event loop and say nothing about this one.
    QVERIFY(qobject_cast<EpollDispatcher *>(QAbstractEventDispatcher::instance()));
}

void TestServiceLoop::timersFireInOrderAndStop()
{
    // The timers are started as 30, 0, 10 and must fire as 0, 10, 30: the order comes from the due
    // times, not from the order of starting.
    QList<int> order;
    QTimer::singleShot(30, this, [&] { order.append(30); });
    QTimer::singleShot(0, this, [&] { order.append(0); });
    QTimer::singleShot(10, this, [&] { order.append(10); });
    QTimer repeating;
    repeating.setInterval(5);
    int ticks = 0;
    connect(&repeating, &QTimer::timeout, this, [&] {
        // The timer is stopped from inside its own handler, at the third tick, after about 15 ms.
        if (++ticks == 3)
            repeating.stop();
    });
    repeating.start();
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(order, (QList<int> {0, 10, 30}));
    // The clock starts a little after the 30 ms timer was set, so slightly less than 30 ms can be
    // measured; one millisecond is allowed for that.
    QVERIFY2(clock.elapsed() >= 29, "a timer fired before it was due");
    // Room for about eight more ticks at 5 ms each, should the stop not have taken effect.
    QTest::qWait(40);
    QCOMPARE(ticks, 3);
    QVERIFY(!repeating.isActive());
}

void TestServiceLoop::timerDoesNotFireInsideItsOwnHandler()
{
    QTimer timer;
    timer.setInterval(1);
    // Number of handler calls on the stack at this moment. It would reach 2 if the timer fired
    // again from the inner loop, and deepest keeps the highest value seen.
    int depth = 0;
    int deepest = 0;
    int fired = 0;
    connect(&timer, &QTimer::timeout, this, [&] {
        ++fired;
        ++depth;
        deepest = qMax(deepest, depth);
        // Only the first call runs an inner loop; the two after it show that the timer carries on
        // once the nested loop is over.
        if (fired == 1) {
            // A loop of its own inside the handler, for longer than the
            // interval: the same timer must not come back in here.
            QEventLoop inner;
            // At an interval of 1 ms the timer falls due some twenty times while this loop runs.
            QTimer::singleShot(20, &inner, &QEventLoop::quit);
            inner.exec();
        }
        --depth;
        if (fired == 3)
            timer.stop();
    });
    timer.start();
    QTRY_COMPARE(fired, 3);
    QCOMPARE(deepest, 1);
}

void TestServiceLoop::timerQueries()
{
    QObject owner;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    // Long enough that the timer cannot fire during the test, which only asks about it.
    const int id = owner.startTimer(5000);
    QVERIFY(id > 0);
    const int left = dispatcher->remainingTime(id);
    // Anything from 4001 to 5000 passes: up to a second may go by on a slow machine, but never
    // more than the full interval may be left.
    QVERIFY2(left > 4000 && left <= 5000, qPrintable(QString::number(left)));
    const auto timers = dispatcher->registeredTimers(&owner);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.first().timerId, id);
    QCOMPARE(timers.first().interval, 5000);
    owner.killTimer(id);
    // -1 is the answer for an id that is not running.
    QCOMPARE(dispatcher->remainingTime(id), -1);
    QVERIFY(dispatcher->registeredTimers(&owner).isEmpty());
    // An object that goes with its timers running takes them along.
    auto *doomed = new QObject;
    // Two timers, so that the removal has to cover all those of the object and not just the first
    // one found. The ids are plain numbers and can still be asked about after the delete.
    const int a = doomed->startTimer(1000);
    const int b = doomed->startTimer(2000);
    delete doomed;
    QCOMPARE(dispatcher->remainingTime(a), -1);
    QCOMPARE(dispatcher->remainingTime(b), -1);
}

void TestServiceLoop::postedEventsAndDeferredDeletes()
{
    int ran = 0;
    QMetaObject::invokeMethod(
        this, [&] { ++ran; }, Qt::QueuedConnection);
    // The QPointer turns null when the object is destroyed, which makes the deferred delete
    // visible from here.
    QPointer<QObject> later = new QObject;
    later->deleteLater();
    // Neither the queued call nor the delete may run before control is back in the event loop;
    // QTRY_COMPARE below is what runs it.
    QCOMPARE(ran, 0);
    QTRY_COMPARE(ran, 1);
    QTRY_VERIFY(later.isNull());
}

void TestServiceLoop::wakeUpFromAnotherThread()
{
    // No timer and no socket: only the other thread's post can end the wait.
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    std::thread poster([&loop] {
        // Gives the main thread time to enter exec() and block, so that the post has to interrupt
        // a wait already begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Queued, so that quit() runs in the thread the loop lives in; the poster only puts an
        // event in its queue.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    QTimer guard; // ends a loop that never wakes, so that the test fails instead of hanging
    guard.setSingleShot(true);
    bool guardFired = false;
    connect(&guard, &QTimer::timeout, &loop, [&] {
        guardFired = true;
        loop.quit();
    });
    // A hundred times the poster's delay, so it cannot be what ends a working loop.
    guard.start(5000);
    loop.exec();
    // Joined before the checks, since a failing QVERIFY returns at once and destroying a thread
    // that is still joinable ends the program.
    poster.join();
    QVERIFY(!guardFired);
    // The post comes no earlier than 50 ms after the clock was started; a clearly shorter time
    // means that something else ended the loop.
    QVERIFY(clock.elapsed() >= 45);
}

void TestServiceLoop::readAndWriteNotifiersOnOneDescriptor()
{
    SocketPair pair;
    // epoll takes one registration for a descriptor, so the dispatcher has to serve both notifiers
    // from a single entry and tell reading from writing when it reports.
    QSocketNotifier reader(pair.fd[0], QSocketNotifier::Read);
    QSocketNotifier writer(pair.fd[0], QSocketNotifier::Write);
    int reads = 0;
    int writes = 0;
    connect(&reader, &QSocketNotifier::activated, this, [&] {
        ++reads;
        pair.drain();
    });
    connect(&writer, &QSocketNotifier::activated, this, [&] {
        ++writes;
        writer.setEnabled(false); // as a socket does once its buffer is out
    });
    // A fresh socket has room in its send buffer, so the writer fires at once, while the reader
    // stays quiet until a byte is sent.
    QTRY_COMPARE(writes, 1);
    QCOMPARE(reads, 0);
    pair.send();
    QTRY_COMPARE(reads, 1);
    // Switched off and on within one turn: still watched.
    writer.setEnabled(true);
    // The end state is "on", so the writer must fire once more. A dispatcher that acted on the
    // "off" alone would leave writes at 1.
    writer.setEnabled(false);
    writer.setEnabled(true);
    QTRY_COMPARE(writes, 2);
    // Reading only: nothing more arrives, nothing fires.
    reader.setEnabled(false);
    reader.setEnabled(true);
    // The byte was drained by the first read, so switching the reader on again must not bring up
    // the old event.
    QTest::qWait(20);
    QCOMPARE(reads, 1);
}

void TestServiceLoop::notifierRemovedWhileWaitingInTheSameTurn()
{
    SocketPair first;
    SocketPair second;
    // Held by pointer, so that each handler can destroy the other notifier; it never destroys the
    // one whose signal is being delivered.
    auto a = std::make_unique<QSocketNotifier>(first.fd[0], QSocketNotifier::Read);
    auto b = std::make_unique<QSocketNotifier>(second.fd[0], QSocketNotifier::Read);
    int fired = 0;
    // Whichever comes first removes the other, which is ready in the same
    // turn: the removed one must not be called.
    connect(a.get(), &QSocketNotifier::activated, this, [&] {
        ++fired;
        first.drain();
        b.reset();
    });
    connect(b.get(), &QSocketNotifier::activated, this, [&] {
        ++fired;
        second.drain();
        a.reset();
    });
    // Both bytes are sent before the loop runs again, so one wait reports both descriptors.
    first.send();
    second.send();
    QTRY_COMPARE(fired, 1);
    // The check above is met as soon as the first handler has run. A late call to the removed
    // notifier would show up only in this extra time.
    QTest::qWait(20);
    QCOMPARE(fired, 1);
}

void TestServiceLoop::descriptorNumberUsedAgain()
{
    int number = -1;
    {
        SocketPair old;
        QSocketNotifier notifier(old.fd[0], QSocketNotifier::Read);
        QTest::qWait(5); // the descriptor is in the kernel's set
        number = old.fd[0];
        // Switched off while the number still belongs to this socket, so the dispatcher can take
        // it out of the set before the close.
        notifier.setEnabled(false);
        old.closeAll();
    }
    SocketPair again;
    // The kernel hands out the lowest free number: most likely the same.
    int reads = 0;
    // If the dispatcher still held the old entry under this number, it could take the new socket
    // for one already watched, and reads would stay 0.
    QSocketNotifier notifier(again.fd[0], QSocketNotifier::Read);
    connect(&notifier, &QSocketNotifier::activated, this, [&] {
        ++reads;
        again.drain();
    });
    again.send();
    QTRY_COMPARE(reads, 1);
    // Getting the same number is likely but not certain, so a different one is only reported and
    // does not fail the test.
    if (again.fd[0] != number)
        qInfo("the number was not used again (%d, then %d); the notifier still works", number, again.fd[0]);
}

void TestServiceLoop::regularFileCountsAsReady()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write("text");
    file.flush();
    // A second, read-only descriptor of the same file. epoll refuses regular files, so the
    // dispatcher has to count it as ready without the kernel's help.
    const int fd = ::open(qPrintable(file.fileName()), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    int reads = 0;
    {
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            // Nothing is read from the file, so it stays ready and fires turn after turn. The
            // second call shows the repetition, and switching off ends it.
            if (++reads == 2)
                notifier.setEnabled(false);
        });
        QTRY_COMPARE(reads, 2);
    }
    ::close(fd);
    // Gone with its notifier: the loop waits again instead of spinning.
    QTest::qWait(10);
    QCOMPARE(reads, 2);
}

// Both sockets are ready together. While one handler waits in its inner loop, the other's event
// may be delivered there or later by the outer turn, but it must come exactly once.
void TestServiceLoop::loopInsideAHandler()
{
    SocketPair first;
    SocketPair second;
    QSocketNotifier a(first.fd[0], QSocketNotifier::Read);
    QSocketNotifier b(second.fd[0], QSocketNotifier::Read);
    int aFired = 0;
    int bFired = 0;
    connect(&a, &QSocketNotifier::activated, this, [&] {
        ++aFired;
        // Emptied before the inner loop starts; otherwise this notifier would still be ready and
        // be called again from inside its own handler.
        first.drain();
        QEventLoop inner;
        QTimer::singleShot(10, &inner, &QEventLoop::quit);
        inner.exec();
    });
    connect(&b, &QSocketNotifier::activated, this, [&] {
        ++bFired;
        second.drain();
        QEventLoop inner;
        QTimer::singleShot(10, &inner, &QEventLoop::quit);
        inner.exec();
    });
    first.send();
    second.send();
    QTRY_VERIFY(aFired == 1 && bFired == 1);
    // Longer than an inner loop of 10 ms, so that an event delivered twice has time to show.
    QTest::qWait(30);
    QCOMPARE(aFired, 1);
    QCOMPARE(bFired, 1);
}

void TestServiceLoop::tcpAndProcessRunOnIt()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    connect(&server, &QTcpServer::newConnection, this, [&server] {
        QTcpSocket *peer = server.nextPendingConnection();
        // 100000 bytes may arrive in several parts. The first part is sent back in upper case and
        // the connection is then closed, once what was written has gone out.
        connect(peer, &QTcpSocket::readyRead, peer, [peer] {
            const QByteArray got = peer->readAll();
            peer->write(got.toUpper());
            peer->disconnectFromHost();
        });
    });
    QTcpSocket client;
    QByteArray answer;
    bool closed = false;
    connect(&client, &QTcpSocket::connected, this, [&] { client.write(QByteArray(100000, 'a')); });
    connect(&client, &QTcpSocket::readyRead, this, [&] { answer += client.readAll(); });
    connect(&client, &QTcpSocket::disconnected, this, [&] { closed = true; });
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTRY_VERIFY(closed);
    QVERIFY(!answer.isEmpty());
    // Only a beginning is sure to come back: if the first read got 60000 bytes, the answer is
    // 60000 times "A". Hence a test for a prefix, not for equality.
    QVERIFY(QByteArray(100000, 'A').startsWith(answer));

    QProcess process;
    // The exit code and the two output streams each get a value of their own, so a mix-up between
    // them would be noticed.
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")});
    QVERIFY(process.waitForStarted());
    bool finished = false;
    connect(&process, &QProcess::finished, this, [&] { finished = true; });
    // Waits in the event loop rather than with waitForFinished(), so the end of the process has to
    // be reported through the dispatcher.
    QTRY_VERIFY(finished);
    QCOMPARE(process.exitCode(), 3);
    QCOMPARE(process.readAllStandardOutput(), QByteArray("out\n"));
    QCOMPARE(process.readAllStandardError(), QByteArray("err\n"));
}

int main(int argc, char *argv[])
{
    // Must come before the application object, which otherwise installs Qt's default dispatcher.
    // This is why the test has a main() of its own. Qt takes ownership of the dispatcher.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    TestServiceLoop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_service_loop.moc"
