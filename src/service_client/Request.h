#pragma once

#include "profiles/EngineSlot.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Building the requests to the submission service: plain functions of their inputs.

// A query value as it goes out: letters, digits and - . _ ~ / : @ stay as they
// are; every other byte of the UTF-8 text goes out as %XX (upper-case hex), so
// that no typed or received text can change the request's structure.
QByteArray EncodeQueryValue(const QString &text);

// "?submit&timeout=15&email=" + e-mail + "&url=http://" + address, then
// "&" + wire name + "=1" for each slot whose tick state is exactly 1, in slot order,
// then "&dryrun=1" for a dry run (only the command line asks for one; the
// window never does).
QByteArray BuildSubmissionQuery(const QString &email, const QString &address, const QList<EngineSlot> &slots,
                                bool dryRun = false);

// A service address taken apart. Three forms are read:
//   http://host[:port]/path     plain HTTP, port 80 unless written
//   https://host[:port]/path    HTTP inside TLS, port 443 unless written
//   host[:port]/path            plain HTTP (the form of the build setting)
// The scheme's case does not matter. The host is a name (letters, digits,
// "-", "." and "_"; a name in other letters is taken in its ASCII form), an
// IPv4 address or an IPv6 address in brackets. The path begins with "/" and
// holds visible ASCII characters other than "?" and "#" (the query is the
// request's own). Nothing else is taken, so no address can add a line to the
// request or send it somewhere its text does not say.
struct ServiceLocation
{
    bool tls = false;
    QString host; // the name or address alone, without brackets
    quint16 port = 80;
    QByteArray path; // begins with "/"
};

// The location, or nothing with *problem saying in plain words what is wrong.
std::optional<ServiceLocation> ParseServiceAddress(const QString &address, QString *problem = nullptr);

// The Host line's value: the host (an IPv6 address in brackets), followed by
// ":" and the port only when it is not the scheme's default (80, or 443 over TLS).
QString HostLineValue(const ServiceLocation &location);

// True when exchanges with the address go over plain HTTP (http:// or the
// bare form) to a host other than this machine: an address of 127.0.0.0/8 or
// ::1 (also written as an IPv4-mapped IPv6 address), "localhost" or a name
// under it. What passes, the e-mail among it, can then be read on the way.
// False for an address that cannot be read: its exchange fails at once.
bool IsUnencryptedRemoteService(const QString &serviceAddress);

// What the status line shows, once per run, before the first exchange with
// such a service.
QString UnencryptedServiceWarning(); // "Not encrypted: plain http"

// The service of one run and where that choice came from: the value of the
// --service option when it was given, else the environment variable
// QUILLOMAT_SERVICE when it is not empty, else the build's ServiceAddress.
// problem says why a given address cannot be read (see ParseServiceAddress);
// empty when it can, and for the build's address, which is taken as it is.
struct ServiceChoice
{
    QString address;
    QString source; // "--service", "QUILLOMAT_SERVICE" or "the build"
    QString problem;
};

ServiceChoice ChooseServiceAddress(const std::optional<QString> &fromOption, const QString &fromEnvironment);

// Where one exchange goes: ServiceAddress + query, read as above. serviceHost
// is sent in the Host line; the connection goes to connectHost and port,
// through TLS when tls is set.
struct RequestTarget
{
    QString serviceHost; // e.g. "submit.example" or "127.0.0.1:8080"
    QString connectHost; // the host name alone
    quint16 port = 80;
    bool tls = false;
    QByteArray requestPath; // the address's path followed by the query
    QString problem;        // empty when the address could be read; the target is then not to be used
};

RequestTarget SplitServiceAddress(const QString &serviceAddress, const QByteArray &query);

// The request text, byte for byte (the same with and without TLS):
// "GET " path " HTTP/1.1" CRLF "Host: " host CRLF "Connection: close" CRLF "Accept: */*" CRLF CRLF
QByteArray BuildRequestText(const RequestTarget &target);
