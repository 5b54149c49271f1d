/*
 * Turns the service's surroundings into plain values: a log line per submission, state paths,
 * secrets, inherited sockets and a cut-off time. Environment variables are read through the lookup
 * passed in, so the functions taking one keep no state and can run against a made-up environment.
 * The state folder feeds the database path, and one credential reader serves both the service's
 * secret and its passwords. Absence is reported as an empty value, with a reason text only where
 * something that was asked for failed.
 */
#include "ServiceRuntime.h"

#include "EngineStatus.h"
#include "ServiceConfig.h"

#include <QDir>
#include <QFile>
#include <QUrl>

QByteArray SubmissionLogLine(const QDateTime &time, const QString &host, const QList<EngineResult> &results,
                             qint64 elapsedMs, const SitePageCounts &pages)
{
    QByteArray line = time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    line += " submission host=";
    line += host.isEmpty() ? QByteArray("-") : host.toUtf8();
    line += " engines=" + QByteArray::number(results.size());
    // The outer loop fixes the order of the counts whatever order the engines finished in. A
    // result whose status is not in this list still counts in engines=, so the counts can add up
    // to less than that number.
    for (const QByteArray &status : EngineStatus::All()) {
        qsizetype count = 0;
        for (const EngineResult &r : results)
            count += r.status == status ? 1 : 0;
        if (count > 0)
            line += ' ' + status + '=' + QByteArray::number(count);
    }
    // Unlike the status counts, these are written even when zero, so a line with page counts has
    // all five fields.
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
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a".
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
    // Must be read before mkpath, which also succeeds on a folder that is already there. A folder
    // found in place keeps the permissions it has.
    const bool existed = QDir(folder).exists();
    if (!QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("cannot create the state folder %1").arg(folder);
        return {};
    }
    // The folder made here holds e-mail addresses: its owner's only.
    if (!existed)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder + QStringLiteral("/quillomat-service.db");
}

namespace {

QByteArray WithoutLineEnd(QByteArray text)
{
    // Takes off a whole run of line ends, so "abc\r\n\n" becomes "abc"; spaces and inner line ends
    // stay part of the secret.
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    return text;
}

QByteArray Credential(const EnvironmentLookup &environment, const char *name)
{
    // No folder, no readable file and an empty file all give the same empty result, which lets
    // callers fall back to their next source.
    const QByteArray folder = environment("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
        return {};
    QFile file(QFile::decodeName(folder) + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return WithoutLineEnd(file.read(4096));
}

} // namespace

QByteArray CredentialSecret(const EnvironmentLookup &environment) { return Credential(environment, "secret"); }

QByteArray ServicePassword(const EnvironmentLookup &environment, const char *credential, const QString &path,
                           QString *errorText)
{
    // A credential wins outright: the file is then not opened, and a problem with it goes
    // unreported.
    const QByteArray fromManager = Credential(environment, credential);
    if (!fromManager.isEmpty() || path.isEmpty())
        return fromManager;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return {};
    }
    // A password others can read is no secret: the file is refused, as
    // ssh refuses a key file that is.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)) {
        if (errorText)
            *errorText = QStringLiteral("the password file %1 is readable by others; make it 0600 or 0400").arg(path);
        return {};
    }
    // Read only after the permission check, at most 4096 bytes.
    const QByteArray password = WithoutLineEnd(file.read(4096));
    if (password.isEmpty() && errorText)
        *errorText = QStringLiteral("the password file %1 is empty").arg(path);
    return password;
}

QString AddressWithPassword(const QString &address, const QByteArray &password)
{
    if (password.isEmpty())
        return address;
    QUrl url(address, QUrl::StrictMode);
    // An address that does not parse strictly comes back unchanged, as does one with its own
    // password.
    if (!url.isValid() || !url.password().isEmpty())
        return address;
    // DecodedMode takes the password literally, so a '%' in it is not read as an escape; the
    // encoded output then turns "p@ss" into "p%40ss", keeping the '@' apart from the one before
    // the host.
    url.setPassword(QString::fromUtf8(password), QUrl::DecodedMode);
    return url.toString(QUrl::FullyEncoded);
}

QByteArray ServiceSecret(const EnvironmentLookup &environment)
{
    const QByteArray secret = environment(SecretEnvironmentVariable);
    // A variable set to nothing counts as unset.
    return secret.isEmpty() ? CredentialSecret(environment) : secret;
}

QList<int> SocketsFromServiceManager(const EnvironmentLookup &environment, qint64 processId)
{
    bool pidOk = false;
    bool countOk = false;
    const qint64 pid = environment("LISTEN_PID").toLongLong(&pidOk);
    const int count = environment("LISTEN_FDS").toInt(&countOk);
    // An unset variable fails its number conversion and ends here too. The process check matters
    // because a child inherits these variables without being the one the sockets are meant for. A
    // count of 65 gives no sockets at all, not the first 64.
    if (!pidOk || !countOk || pid != processId || count <= 0 || count > 64)
        return {};
    QList<int> descriptors;
    // Descriptors 0 to 2 are the standard streams; a count of 2 gives 3 and 4.
    for (int i = 0; i < count; ++i)
        descriptors.append(3 + i);
    return descriptors;
}

QDateTime RetentionCutoff(const QDateTime &now, int retentionDays)
{
    // Converting to UTC first makes each day 24 hours, with no shift at a daylight-saving change;
    // 0 days gives the present moment.
    return now.toUTC().addDays(-qint64(retentionDays));
}
