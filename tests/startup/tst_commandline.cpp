// The program's command line: the service address for one run, --help and
// --version, and what is refused. The last tests start the built program
// itself with no display at all, as a terminal without a desktop would.
#include "service_client/Request.h"
#include "shared/BuildInfo.h"
#include "startup/CommandLine.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

// Builds the list as a program receives it, with its own path first, so args({}) stands for a
// start without arguments. The strings are copied, so the short-lived pointers from qPrintable()
// in the tables need to last only until the call returns.
QStringList args(std::initializer_list<const char *> list)
{
    QStringList arguments = {QStringLiteral("/usr/bin/quillomat")};
    for (const char *argument : list)
        arguments.append(QString::fromUtf8(argument));
    return arguments;
}

} // namespace

// The first three groups call ReadCommandLine() directly and hand it the environment value as a
// string, so the real environment plays no part. They cover its three outcomes: carry on with an
// address, stop with code 2 and an error text, or stop with code 0 and normal output. The last
// group checks the same outcomes on the built program.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceAddressForTheRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("address");

        const QString local = QStringLiteral("http://127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi");
        const QString secure = QStringLiteral("https://submit.example/cgi-bin/quillo/quillomat.cgi");
        QTest::newRow("nothing given: the build's") << args({}) << QString() << BuildInfo::ServiceAddress();
        QTest::newRow("--service ADDRESS") << args({"--service", qPrintable(local)}) << QString() << local;
        QTest::newRow("--service=ADDRESS")
            << args({qPrintable(QStringLiteral("--service=") + secure)}) << QString() << secure;
        // An address without a scheme is accepted and handed on exactly as typed.
        QTest::newRow("bare host and port")
            << args({"--service", "127.0.0.1:9/x"}) << QString() << QStringLiteral("127.0.0.1:9/x");
        QTest::newRow("environment") << args({}) << secure << secure;
        // The order of precedence is the option, then the environment, then the address of the
        // build.
        QTest::newRow("option before environment") << args({"--service", qPrintable(local)}) << secure << local;
        QTest::newRow("a bad environment value is not read when the option is given")
            << args({"--service", qPrintable(local)}) << QStringLiteral("ftp://x/y") << local;
        QTest::newRow("the last of two options") << args({"--service", "a.example/1", "--service", "b.example/2"})
                                                 << QString() << QStringLiteral("b.example/2");
        // The value after -platform must be skipped along with its option; otherwise "offscreen"
        // would be refused as an unexpected argument.
        QTest::newRow("Qt's own window options pass")
            << args({"-platform", "offscreen", "-reverse", "--service", qPrintable(local)}) << QString() << local;
    }
    void serviceAddressForTheRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, address);
        const StartOptions options = ReadCommandLine(arguments, environment);
        // Checked first, with the error text as its message, so a refused line reports its reason
        // and not just a wrong address.
        QVERIFY2(!options.exit, qPrintable(options.errorOutput));
        QCOMPARE(options.serviceAddress, address);
        QVERIFY(options.output.isEmpty());
        QVERIFY(options.errorOutput.isEmpty());
    }

    void refusedCommandLines_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("errorContains");
        // The message quotes the address and names where it came from, --service here and
        // QUILLOMAT_SERVICE in the environment row.
        QTest::newRow("other scheme") << args({"--service", "ftp://h.example/p"}) << QString()
                                      << QStringLiteral("\"ftp://h.example/p\" (--service) cannot be used");
        QTest::newRow("no path") << args({"--service", "127.0.0.1:8080"}) << QString() << QStringLiteral("no path");
        // 99999 is above 65535, the highest port number.
        QTest::newRow("bad port") << args({"--service=h.example:99999/p"}) << QString() << QStringLiteral("port");
        // An empty value counts as given and is refused; it does not fall back to the environment
        // or the build's address.
        QTest::newRow("empty address") << args({"--service", ""}) << QString() << QStringLiteral("empty");
        QTest::newRow("no value") << args({"--service"}) << QString() << QStringLiteral("service");
        QTest::newRow("bad environment") << args({}) << QStringLiteral("http://h.example/a b")
                                         << QStringLiteral("(QUILLOMAT_SERVICE) cannot be used");
        // A misspelt option must stop the program; otherwise the run would quietly use another
        // address than the one typed.
        QTest::newRow("unknown option") << args({"--servce", "h.example/p"}) << QString() << QStringLiteral("servce");
        QTest::newRow("further argument")
            << args({"site.example"}) << QString() << QStringLiteral("unexpected argument \"site.example\"");
    }
    void refusedCommandLines()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, errorContains);
        const StartOptions options = ReadCommandLine(arguments, environment);
        QVERIFY(options.exit);
        QCOMPARE(options.exitCode, 2);
        // Refusals go to the error text alone, so a script reading the normal output gets nothing.
        QVERIFY(options.output.isEmpty());
        QVERIFY2(options.errorOutput.startsWith(QStringLiteral("quillomat: ")), qPrintable(options.errorOutput));
        QVERIFY2(options.errorOutput.contains(errorContains), qPrintable(options.errorOutput));
        QVERIFY(options.errorOutput.contains(QStringLiteral("--help")));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("outputContains");
        const QString versionLine = QStringLiteral("quillomat %1\n").arg(BuildInfo::VersionText());
        QTest::newRow("--version") << args({"--version"}) << versionLine;
        QTest::newRow("-v") << args({"-v"}) << versionLine;
        // "x" has no path and would be refused by itself, yet the version is printed and the code
        // is 0.
        QTest::newRow("--version wins over a bad address") << args({"--version", "--service", "x"}) << versionLine;
        QTest::newRow("--help") << args({"--help"}) << QStringLiteral("Usage: quillomat [options]\n");
        QTest::newRow("-h") << args({"-h"}) << QStringLiteral("--service <address>");
        QTest::newRow("--help-all") << args({"--help-all"}) << QStringLiteral("QUILLOMAT_SERVICE");
    }
    void helpAndVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, outputContains);
        // Each row gets an environment address with a refused scheme, which shows that help and
        // version do not depend on it.
        const StartOptions options = ReadCommandLine(arguments, QStringLiteral("ftp://not/read"));
        QVERIFY(options.exit);
        QCOMPARE(options.exitCode, 0);
        QVERIFY2(options.output.contains(outputContains), qPrintable(options.output));
        QVERIFY(options.errorOutput.isEmpty());
        // The version output must be this one line and nothing else. The other rows look only for
        // a part of the text.
        if (arguments.contains(QStringLiteral("--version")))
            QCOMPARE(options.output, outputContains);
    }

    // The built program, started with no display and no platform named.
    void programEndsWithoutADisplay_data()
    {
        // An empty environmentService leaves the variable unset, and an empty expected text means
        // that the stream must stay empty.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environmentService");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("standardOutput");
        QTest::addColumn<QString>("standardErrorContains");
        QTest::newRow("--version") << QStringList {QStringLiteral("--version")} << QString() << 0
                                   << QStringLiteral("quillomat %1\n").arg(BuildInfo::VersionText()) << QString();
        QTest::newRow("--help") << QStringList {QStringLiteral("--help")} << QString() << 0
                                << QStringLiteral("Usage: quillomat [options]") << QString();
        // Port 0 is refused as well, so the accepted range starts above it.
        QTest::newRow("malformed --service")
            << QStringList {QStringLiteral("--service"), QStringLiteral("https://h.example:0/p")} << QString() << 2
            << QString() << QStringLiteral("its port is not a number");
        QTest::newRow("malformed QUILLOMAT_SERVICE") << QStringList() << QStringLiteral("h.example") << 2 << QString()
                                                     << QStringLiteral("(QUILLOMAT_SERVICE) cannot be used");
    }
    void programEndsWithoutADisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environmentService);
        QFETCH(int, exitCode);
        QFETCH(QString, standardOutput);
        QFETCH(QString, standardErrorContains);
        // Starts from the real environment so that settings such as library paths survive, and
        // then takes out the display variables, the platform choice and a service address the
        // developer may have set.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUILLOMAT_SERVICE"})
            environment.remove(QString::fromLatin1(name));
        if (!environmentService.isEmpty())
            environment.insert(QStringLiteral("QUILLOMAT_SERVICE"), environmentService);
        QProcess program;
        program.setProcessEnvironment(environment);
        // QUILLOMAT_PROGRAM is a macro that must expand to a string literal, because
        // QStringLiteral works on literals only.
        program.start(QStringLiteral(QUILLOMAT_PROGRAM), arguments);
        // A program that went on to run its windows would not end, so the wait is limited to 20
        // seconds. It also fails when the program cannot be started.
        QVERIFY2(program.waitForFinished(20000), "the program did not end by itself");
        const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(program.readAllStandardError());
        // Qt aborts the process when it finds no usable display, which would show here as a crash.
        // The exit code means something only after a normal exit, so this check comes first.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(err));
        // Help prints more than its first line, so non-empty output is compared by its beginning.
        if (standardOutput.isEmpty())
            QVERIFY(out.isEmpty());
        else
            QVERIFY2(out.startsWith(standardOutput), qPrintable(out));
        if (standardErrorContains.isEmpty())
            QVERIFY2(err.isEmpty(), qPrintable(err));
        else
            QVERIFY2(err.contains(standardErrorContains), qPrintable(err));
    }
};

// Creates only a QCoreApplication, so these tests run without a display too, and ReadCommandLine()
// has to work before any GUI application object exists.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
