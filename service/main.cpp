// quillomat-service: the reference submission service.
#include "EpollDispatcher.h"
#include "PageOutcomeStore.h"
#include "RedisLimits.h"
#include "ServiceConfig.h"
#include "ServiceRuntime.h"
#include "SubmissionRecord.h"
#include "SubmissionService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The two ends of a socket pair: OnStopSignal writes to [1], and the notifier in main watches [0].
// They sit at file scope because a signal handler is passed nothing but the signal's number. Both
// stay -1 until main makes the pair.
int signalPipe[2] = {-1, -1};

// Runs in the middle of whatever the thread was doing, where only async-signal-safe calls are
// allowed: no Qt, no allocation, no printing. So it sends one byte through write(), and the
// stopping itself is done by the notifier's handler in main, from the event loop.
void OnStopSignal(int)
{
    // The value does not matter: the reader throws the byte away, and its arrival is the whole
    // message.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Every connection is a descriptor: take the whole allowance the system gives.
void RaiseOpenFileLimit()
{
    // A process may lift its soft limit up to the hard one without privileges: with soft 1024 and
    // hard 524288 it ends at 524288. When either call fails, the service goes on with the limit it
    // had.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Goes from what is cheap to refuse to what others can see: arguments, configuration, record,
// Redis, signals, and only then the listening sockets. A start refused here returns 2, a failed
// export 1; --check-config and --export-pages return before any socket is opened for clients.
int main(int argc, char *argv[])
{
    // The service's thread waits on epoll. The record's threads run Qt's own
    // loop, which wakes threads with less work per event than the GLib one
    // (measured: 4,200 against 2,900 engine requests a second).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Has to come before the application object: its constructor installs a dispatcher of Qt's own
    // when it finds none, and after that the main thread's cannot be replaced. Qt takes ownership,
    // so nothing here deletes it.
    QCoreApplication::setEventDispatcher(new EpollDispatcher);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillomat-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLOMAT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quillomat submission service. The IndexNow key secret comes from the %1 environment variable, "
                       "the credential \"secret\" in $CREDENTIALS_DIRECTORY or the configuration's secret entry.")
            .arg(QLatin1String(SecretEnvironmentVariable)));
    parser.addHelpOption();
    parser.addVersionOption();
    // The default counts only when the option is absent. With --listen unix:/run/q.sock alone,
    // values() holds just that entry and no TCP port is opened.
    const QCommandLineOption listenOption(QStringList {QStringLiteral("l"), QStringLiteral("listen")},
                                          QStringLiteral("Address to listen on (default 127.0.0.1), unix:PATH for a "
                                                         "Unix socket (mode 0660) that only a proxy can reach, or "
                                                         "systemd for the sockets the service manager hands over "
                                                         "(socket activation); may be repeated."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringList {QStringLiteral("p"), QStringLiteral("port")},
                                        QStringLiteral("TCP port (default 8080)."), QStringLiteral("port"),
                                        QStringLiteral("8080"));
    const QCommandLineOption configOption(QStringList {QStringLiteral("c"), QStringLiteral("config")},
                                          QStringLiteral("Configuration file."), QStringLiteral("file"));
    // Has no default value on purpose of the lookup below: an empty value() is what lets the
    // configuration's entry, and then the default path, take their turn.
    const QCommandLineOption databaseOption(QStringList {QStringLiteral("d"), QStringLiteral("database")},
                                            QStringLiteral("The submission record: an SQLite file or a postgresql:// "
                                                           "address (default: the configuration's database entry, "
                                                           "else quillomat-service.db in $STATE_DIRECTORY, else in "
                                                           "$XDG_STATE_HOME/quillomat-service)."),
                                            QStringLiteral("file"));
    const QCommandLineOption checkOption(QStringLiteral("check-config"),
                                         QStringLiteral("Check a configuration file, list what is wrong with it and "
                                                        "exit: 0 when it is good, 2 when not."),
                                         QStringLiteral("file"));
    const QCommandLineOption exportOption(QStringLiteral("export-pages"),
                                          QStringLiteral("Print the record's pages of the site at host (or at an "
                                                         "origin such as https://host:port) and exit."),
                                          QStringLiteral("host"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          QStringLiteral("The form of --export-pages: csv (the default) or jsonl."),
                                          QStringLiteral("csv|jsonl"), QStringLiteral("csv"));
    parser.addOptions(
        {listenOption, portOption, configOption, databaseOption, checkOption, exportOption, formatOption});
    // Does not return for --help, --version or an argument it cannot parse: it prints and ends the
    // process itself. Below this line the options are known to be well formed, though their values
    // are still unchecked.
    parser.process(app);

    // Comes before the test for --config, as it brings its own file. The secret is looked up just
    // as for a real start, so both judge the file on the same terms.
    if (parser.isSet(checkOption)) {
        const QString path = parser.value(checkOption);
        const ConfigResult checked = LoadServiceConfig(path, ServiceSecret(SystemEnvironment()));
        for (const QString &error : checked.errors)
            std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
        if (!checked.ok)
            return 2;
        std::printf("%s: good (%d engines)\n", qPrintable(path), int(checked.config.engines.size()));
        return 0;
    }

    if (!parser.isSet(configOption)) {
        std::fprintf(stderr, "quillomat-service: --config is required\n");
        return 2;
    }
    // Each --listen: an IP address (with --port), unix:PATH, or systemd.
    QList<QHostAddress> addresses;
    QStringList unixPaths;
    QList<int> handedOver;
    for (const QString &value : parser.values(listenOption)) {
        if (value == QLatin1String("systemd")) {
            // Assigned, not appended: a repeated "systemd" replaces the list. The process id goes
            // along because systemd's protocol names, in LISTEN_PID, the process its sockets are
            // meant for.
            handedOver = SocketsFromServiceManager(SystemEnvironment(), getpid());
            if (handedOver.isEmpty()) {
                std::fprintf(stderr,
                             "quillomat-service: --listen systemd, but the service manager handed over "
                             "no socket (LISTEN_FDS)\n");
                return 2;
            }
            continue;
        }
        if (value.startsWith(QLatin1String("unix:"))) {
            // Drops the five characters of "unix:", so unix:/run/q.sock gives /run/q.sock. A
            // relative path would depend on the directory the service happens to be started in.
            const QString path = value.mid(5);
            if (!path.startsWith(QLatin1Char('/'))) {
                std::fprintf(stderr, "quillomat-service: a unix: listen address needs an absolute path\n");
                return 2;
            }
            unixPaths.append(path);
            continue;
        }
        // Reads literal addresses only and asks no name server: ::1 is taken, while a host name
        // gives a null address and is refused.
        const QHostAddress address(value);
        if (address.isNull()) {
            std::fprintf(stderr, "quillomat-service: bad listen address\n");
            return 2;
        }
        addresses.append(address);
    }
    bool portOk = false;
    // A negative number or other text clears portOk. The upper bound keeps the later cast to
    // quint16 exact: 70000 would otherwise turn silently into 4464.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "quillomat-service: bad listen address or port\n");
        return 2;
    }

    const ConfigResult config = LoadServiceConfig(parser.value(configOption), ServiceSecret(SystemEnvironment()));
    if (!config.ok) {
        for (const QString &error : config.errors)
            std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error));
        return 2;
    }

    // The database address may carry a password: it is never printed.
    QString error;
    QString database = parser.value(databaseOption);
    if (database.isEmpty())
        database = config.config.record.database;
    if (database.isEmpty())
        database = DefaultDatabasePath(SystemEnvironment(), &error);
    if (database.isEmpty()) {
        std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error));
        return 2;
    }
    if (IsPostgresAddress(database)) {
        // Cleared because the text is the only sign of failure looked at after the next call; a
        // leftover from an earlier one would be taken for a new error.
        error.clear();
        const QByteArray password = ServicePassword(SystemEnvironment(), "database-password",
                                                    config.config.record.databasePasswordFile, &error);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error));
            return 2;
        }
        database = AddressWithPassword(database, password);
    }
    // Declared before the service, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the record outlives the service. The same holds for redisLimits below.
    SubmissionRecord log;
    if (!log.open(database, &error)) {
        std::fprintf(stderr, "quillomat-service: cannot open the database: %s\n", qPrintable(error));
        return 2;
    }
    if (parser.isSet(exportOption)) {
        const QString format = parser.value(formatOption);
        if (format != QLatin1String("csv") && format != QLatin1String("jsonl")) {
            std::fprintf(stderr, "quillomat-service: --format takes csv or jsonl\n");
            return 2;
        }
        // The pages go to stdout and errors to stderr, so the output can be piped. On failure the
        // comma expression prints the message and then yields 1.
        return ExportSitePages(database, parser.value(exportOption), format == QLatin1String("jsonl"), stdout, &error)
            ? 0
            : (std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error)), 1);
    }

    // The limits shared with the other instances, when Redis keeps them. The
    // service starts without Redis reachable; submissions are refused (503)
    // until it is.
    std::unique_ptr<RedisLimits> redisLimits;
    if (!config.config.redis.address.isEmpty()) {
        RedisLimits::Settings settings;
        if (!ParseRedisAddress(config.config.redis.address, &settings.address, &error)) {
            std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error));
            return 2;
        }
        // A password written in the address wins; the credential and the password file are asked
        // only when it has none.
        if (settings.address.password.isEmpty()) {
            error.clear();
            settings.address.password = ServicePassword(SystemEnvironment(), "redis-password",
                                                        config.config.redis.passwordFile, &error);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "quillomat-service: %s\n", qPrintable(error));
                return 2;
            }
        }
        settings.keyPrefix = config.config.redis.keyPrefix.toUtf8();
        settings.submissionsPerMinute = config.config.limits.submissionsPerMinute;
        settings.networkSubmissionsPerMinute = config.config.limits.networkSubmissionsPerMinute();
        settings.engineRequestsPerSecond = config.config.outbound.engineRequestsPerSecond;
        settings.engineBurst = config.config.outbound.engineBurst;
        redisLimits = std::make_unique<RedisLimits>(settings);
        redisLimits->connectNow();
    }

    RaiseOpenFileLimit();
    // Must come before the handlers are installed, or an early signal would write to descriptor
    // -1. A signal that arrives while the service is still starting is not lost: its byte waits in
    // the socket until the loop runs.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        std::perror("quillomat-service: socketpair");
        return 2;
    }
    // The struct keyword is needed because a function has the same name; the empty braces zero
    // every field not set below.
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Lets most system calls that a signal interrupts carry on instead of failing with EINTR,
    // which code elsewhere in the process may not expect.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the peer has closed would otherwise kill the whole process; now the
    // write fails with EPIPE and concerns that connection alone.
    std::signal(SIGPIPE, SIG_IGN);

    // Without Redis the pointer is null. The service only borrows it: ownership stays with
    // redisLimits.
    SubmissionService service(config.config, &log, static_cast<SharedLimits *>(redisLimits.get()));
    QStringList listening;
    for (const QHostAddress &address : std::as_const(addresses)) {
        // Returns the port really bound, which is the one the start message shows; 0 means
        // failure. One address that cannot be opened ends the start, even when others already
        // listen.
        const quint16 bound = service.listenOn(address, quint16(port), &error);
        if (bound == 0) {
            std::fprintf(stderr, "quillomat-service: cannot listen on %s:%u: %s\n", qPrintable(address.toString()),
                         port, qPrintable(error));
            return 2;
        }
        listening.append(QStringLiteral("%1:%2").arg(address.toString()).arg(bound));
    }
    for (const int descriptor : std::as_const(handedOver)) {
        if (!service.listenOnDescriptor(descriptor, &error)) {
            std::fprintf(stderr, "quillomat-service: cannot listen on the socket handed over: %s\n", qPrintable(error));
            return 2;
        }
        listening.append(QStringLiteral("socket %1 of the service manager").arg(descriptor));
    }
    for (const QString &path : std::as_const(unixPaths)) {
        if (!service.listenOnUnix(path, &error)) {
            std::fprintf(stderr, "quillomat-service: cannot listen on unix:%s: %s\n", qPrintable(path),
                         qPrintable(error));
            return 2;
        }
        listening.append(QStringLiteral("unix:") + path);
    }
    // Personal data older than the retention is blanked at the start and
    // then once a day, on the record's thread.
    QTimer retention;
    // With 0 days or fewer nothing is blanked and the timer never starts.
    if (config.config.record.retentionDays > 0) {
        const auto forgetOldPersonalData = [&service, days = config.config.record.retentionDays] {
            service.forgetPersonalData(RetentionCutoff(QDateTime::currentDateTimeUtc(), days));
        };
        // Called directly because the timer first fires a full day later. The cutoff is worked out
        // anew at each call, so it moves on with the clock.
        forgetOldPersonalData();
        QObject::connect(&retention, &QTimer::timeout, &app, forgetOldPersonalData);
        retention.start(24 * 60 * 60 * 1000);
    }
    std::fprintf(stderr, "quillomat-service: listening on %s with %d engines; record in %s, limits %s\n",
                 qPrintable(listening.join(QStringLiteral(", "))), int(config.config.engines.size()),
                 log.isPostgres() ? "PostgreSQL" : "SQLite", redisLimits ? "in Redis" : "in this process");
    if ((!unixPaths.isEmpty() || !handedOver.isEmpty()) && !config.config.http.trustUnixPeers)
        std::fprintf(stderr,
                     "quillomat-service: the X-Forwarded-For of connections on unix:%s is ignored and they all "
                     "count as one client; add \"trusted-proxy = unix\" to the configuration when a proxy "
                     "connects there\n",
                     qPrintable(unixPaths.join(QStringLiteral(", unix:"))));

    // A stop signal ends the listening; running submissions finish (they end
    // within the longest timeout), then the program quits.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Runs from the event loop, so it may use Qt freely, unlike the signal handler. It captures
    // main's locals by reference, which holds because they live until exec() has returned.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
        // Stops watching after the first signal, so the steps below run once; the byte of a second
        // signal stays unread and does not hurry the stop.
        notifier.setEnabled(false);
        std::fprintf(stderr, "quillomat-service: stopping\n");
        service.stopListening();
        // With nothing running there is no last submission whose end could bring the idle signal,
        // so the program quits right away.
        if (service.runningSubmissions() == 0)
            QCoreApplication::quit();
        QObject::connect(&service, &SubmissionService::idle, &app, &QCoreApplication::quit);
        // The upper bound, should idle not come: with a longest timeout of 30000 ms the loop is
        // left after 32000 ms at the latest.
        QTimer::singleShot(config.config.submission.maxTimeoutMs + 2000, &app, &QCoreApplication::quit);
    });

    const int code = app.exec();
    // The service still exists here and is destroyed only when main returns, so its destructor
    // must not count on an open record.
    log.close();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return code;
}
