#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for. It is read before any window
// exists, so that --help, --version and a refused address need no display.
struct StartOptions
{
    // Run the program, or print and end with exitCode.
    bool exit = false;
    int exitCode = 0;
    QString output;         // for standard output (help, version)
    QString errorOutput;    // for standard error (a refused command line)
    QString serviceAddress; // the service for this run (--service, QUILLOMAT_SERVICE or the build's)
};

// The program's name on the command line and in its version line.
QString ProgramName();

// Reads the arguments (the program's own path first) and the value of the
// environment variable QUILLOMAT_SERVICE (empty when unset):
//   --service ADDRESS        the service for this run, before QUILLOMAT_SERVICE,
//                            which comes before the build's address;
//   -h, --help / -v, --version   print and end with 0;
//   an address that cannot be read, an unknown option or a further argument:
//                            a message on standard error, ending with 2.
// Qt's own window options (-platform, -style, ...) are let through for QApplication.
StartOptions ReadCommandLine(const QStringList &arguments, const QString &serviceFromEnvironment);
