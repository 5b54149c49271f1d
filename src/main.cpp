#include "startup/AppWindows.h"
#include "startup/CommandLine.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    // The command line is read before QApplication, which needs a display:
    // --help, --version and a refused address print and end without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const StartOptions options = ReadCommandLine(arguments, qEnvironmentVariable("QUILLOMAT_SERVICE"));
    if (options.exit) {
        std::fputs(options.output.toLocal8Bit().constData(), stdout);
        std::fputs(options.errorOutput.toLocal8Bit().constData(), stderr);
        std::fflush(stdout);
        return options.exitCode;
    }

    QApplication app(argc, argv);
    // The program ends when its last window has closed.
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillomat.png")));

    AppWindows windows(options.serviceAddress);
    windows.start();
    return app.exec();
}
