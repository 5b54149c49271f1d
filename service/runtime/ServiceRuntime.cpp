#include "ServiceRuntime.h"

#include "EngineStatus.h"
#include "ServiceConfig.h"

#include <QDir>
#include <QFile>

QByteArray SubmissionLogLine(const QDateTime &time, const QString &host, const QList<EngineResult> &results,
                             qint64 elapsedMs, const SitePageCounts &pages)
{
    QByteArray line = time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    line += " submission host=";
    line += host.isEmpty() ? QByteArray("-") : host.toUtf8();
    line += " engines=" + QByteArray::number(results.size());
    for (const QByteArray &status : EngineStatus::All()) {
        qsizetype count = 0;
        for (const EngineResult &r : results)
            count += r.status == status ? 1 : 0;
        if (count > 0)
            line += ' ' + status + '=' + QByteArray::number(count);
    }
    if (pages.known) {
        line += " found=" + QByteArray::number(pages.found) + " due=" + QByteArray::number(pages.due)
            + " sent=" + QByteArray::number(pages.sent) + " unchanged=" + QByteArray::number(pages.unchanged)
            + " dropped=" + QByteArray::number(pages.dropped);
    }
    line += " ms=" + QByteArray::number(elapsedMs) + '\n';
    return line;
}

EnvironmentLookup SystemEnvironment()
{
    return [](const char *name) { return qgetenv(name); };
}

QString DefaultStateFolder(const EnvironmentLookup &environment)
{
    // The service manager may list several folders, separated by ':'.
    const QByteArray state = environment("STATE_DIRECTORY");
    if (!state.isEmpty())
        return QFile::decodeName(state.split(':').constFirst());
    const QByteArray xdg = environment("XDG_STATE_HOME");
    // Only an absolute path counts; a relative one is to be ignored.
    if (xdg.startsWith('/'))
        return QFile::decodeName(xdg) + QStringLiteral("/quillomat-service");
    return QFile::decodeName(environment("HOME")) + QStringLiteral("/.local/state/quillomat-service");
}

QString DefaultDatabasePath(const EnvironmentLookup &environment, QString *errorText)
{
    const QString folder = DefaultStateFolder(environment);
    if (!QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("cannot create the state folder %1").arg(folder);
        return {};
    }
    return folder + QStringLiteral("/quillomat-service.db");
}

QByteArray CredentialSecret(const EnvironmentLookup &environment)
{
    const QByteArray folder = environment("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
        return {};
    QFile file(QFile::decodeName(folder) + QStringLiteral("/secret"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray secret = file.readAll();
    while (secret.endsWith('\n') || secret.endsWith('\r'))
        secret.chop(1);
    return secret;
}

QByteArray ServiceSecret(const EnvironmentLookup &environment)
{
    const QByteArray secret = environment(SecretEnvironmentVariable);
    return secret.isEmpty() ? CredentialSecret(environment) : secret;
}

QDateTime RetentionCutoff(const QDateTime &now, int retentionDays)
{
    return now.toUTC().addDays(-qint64(retentionDays));
}
