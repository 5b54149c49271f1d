#include "startup/CommandLine.h"

#include "service_client/Request.h"
#include "shared/BuildInfo.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

const char *const Forms = "The address is http://host[:port]/path, https://host[:port]/path or host[:port]/path "
                          "(plain HTTP),\nfor example https://submit.example/cgi-bin/quillo/quillomat.cgi.\n";

StartOptions Refuse(const QString &message, bool withForms = false)
{
    StartOptions options;
    options.exit = true;
    options.exitCode = 2;
    options.errorOutput = ProgramName() + QStringLiteral(": ") + message + QLatin1Char('\n');
    if (withForms)
        options.errorOutput += QString::fromLatin1(Forms);
    options.errorOutput += QStringLiteral("Try '%1 --help' for more information.\n").arg(ProgramName());
    return options;
}

// The options QApplication reads itself; they take no part here but must not be refused.
void AddWindowSystemOptions(QCommandLineParser &parser)
{
    for (const char *name :
         {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
          "session", "style", "stylesheet", "display", "geometry", "title", "name"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

QString ProgramName() { return QStringLiteral("quillomat"); }

StartOptions ReadCommandLine(const QStringList &arguments, const QString &serviceFromEnvironment)
{
    QCommandLineParser parser;
    // Qt's own options are written with one dash and a whole word (-platform xcb).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Submits one web site to up to forty search engines through a submission service."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption service(
        QStringLiteral("service"),
        QStringLiteral("The submission service for this run, e.g. http://127.0.0.1:8080/cgi-bin/quillo/quillomat.cgi "
                       "or https://submit.example/cgi-bin/quillo/quillomat.cgi. Without it, the environment "
                       "variable QUILLOMAT_SERVICE, else the address the program was built with (%1).")
            .arg(BuildInfo::ServiceAddress()),
        QStringLiteral("address"));
    parser.addOption(service);
    AddWindowSystemOptions(parser);

    if (!parser.parse(arguments))
        return Refuse(parser.errorText());

    StartOptions options;
    // --help-all would add Qt's own options, which need a running application: the same help does.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        options.exit = true;
        QString text = parser.helpText();
        // The usage line names the program, wherever it was started from.
        const qsizetype usageEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, usageEnd, QStringLiteral("Usage: %1 [options]").arg(ProgramName()));
        text += QStringLiteral("\nEnvironment:\n  QUILLOMAT_SERVICE        The submission service when --service "
                               "is not given.\n");
        options.output = text;
        return options;
    }
    if (parser.isSet(version)) {
        options.exit = true;
        options.output = ProgramName() + QLatin1Char(' ') + BuildInfo::VersionText() + QLatin1Char('\n');
        return options;
    }
    if (!parser.positionalArguments().isEmpty())
        return Refuse(QStringLiteral("unexpected argument \"%1\".").arg(parser.positionalArguments().constFirst()));

    // Given twice, the last --service counts, as with most programs.
    const ServiceChoice choice = ChooseServiceAddress(
        parser.isSet(service) ? std::optional<QString>(parser.values(service).constLast()) : std::nullopt,
        serviceFromEnvironment);
    if (!choice.problem.isEmpty())
        return Refuse(QStringLiteral("the service address \"%1\" (%2) cannot be used: %3.")
                          .arg(choice.address, choice.source, choice.problem),
                      true);
    options.serviceAddress = choice.address;
    return options;
}
