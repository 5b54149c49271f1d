#pragma once

#include "SubmissionJob.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

// What the service needs from the system it runs on, as plain functions: its
// log line per submission, where its state lives, and where its secret comes
// from under a service manager.

// One line (ended by "\n") for the service's log per finished submission:
//   2026-12-14T18:40:00.123Z submission host=www.site.example engines=3 succ=1 tout=1 none=1 ms=1234
// with a count for each status that occurs, in the page's order, and, when
// the submission had IndexNow engines, the site's page counts before ms=:
//   found=120 due=5 sent=5 unchanged=115 dropped=0
// It names the site's host only: never the e-mail, the client or the secret.
QByteArray SubmissionLogLine(const QDateTime &time, const QString &host, const QList<EngineResult> &results,
                             qint64 elapsedMs, const SitePageCounts &pages = {});

// Looks an environment variable up; tests pass their own.
using EnvironmentLookup = std::function<QByteArray(const char *name)>;
EnvironmentLookup SystemEnvironment();

// The folder the service keeps its database in: the first folder of
// $STATE_DIRECTORY (set by the service manager), else
// $XDG_STATE_HOME/quillomat-service, else ~/.local/state/quillomat-service.
QString DefaultStateFolder(const EnvironmentLookup &environment);
// The database file in that folder; the folder is created when missing.
// Empty (and the reason) when it cannot be made.
QString DefaultDatabasePath(const EnvironmentLookup &environment, QString *errorText);

// The credential the service manager hands over: the file "secret" in
// $CREDENTIALS_DIRECTORY, without the line end it usually carries. Empty when
// there is none.
QByteArray CredentialSecret(const EnvironmentLookup &environment);
// The secret the configuration is read with: the environment variable
// SecretEnvironmentVariable, else the credential; empty when neither is set
// (the configuration file's own "secret" entry then counts).
QByteArray ServiceSecret(const EnvironmentLookup &environment);

// A password the configuration must not hold: the credential of that name in
// $CREDENTIALS_DIRECTORY (LoadCredential= in the unit), else the file given
// (readable by the service only), without the line end it usually carries.
// Empty with no error when neither is set; empty with the reason when the
// file given cannot be read or is readable by others.
QByteArray ServicePassword(const EnvironmentLookup &environment, const char *credential, const QString &file,
                           QString *errorText);
// The postgresql:// or redis:// address with the password put in, unless it
// carries one already or the password is empty. The result is kept in memory
// only and never printed.
QString AddressWithPassword(const QString &address, const QByteArray &password);

// The listening sockets the service manager handed over (socket activation):
// descriptors 3 and up, LISTEN_FDS of them, when LISTEN_PID names this
// process; none otherwise.
QList<int> SocketsFromServiceManager(const EnvironmentLookup &environment, qint64 processId);

// Records older than this lose their personal data (e-mail and client).
QDateTime RetentionCutoff(const QDateTime &now, int retentionDays);
