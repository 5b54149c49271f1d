#pragma once

#include "SubmissionSettings.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Reading the query of a submission: "submit&timeout=T&email=E&url=http://U"
// followed by "&<wire name>=1" for each ticked engine, and "&dryrun=1" for a
// dry run (never sent by the desktop client). The client
// percent-encodes every byte other than letters, digits and - . _ ~ / : @.

// The name=value pairs of a raw query, percent-decoded ("+" reads as a blank,
// as browsers send form fields). A part without "=" has an empty value.
QList<QPair<QByteArray, QByteArray>> DecodeQuery(const QByteArray &rawQuery);

// The most name=value pairs a submission may carry: one per engine and the
// named fields submit, timeout, email, url and dryrun. A longer query is
// refused before it is read.
constexpr int MaxSubmissionPairs = EngineCount + 5;

// The number of non-empty "&"-separated parts of a raw query.
qsizetype CountQueryPairs(const QByteArray &rawQuery);

// True when the query asks for a submission (its first name is "submit").
bool IsSubmissionQuery(const QByteArray &rawQuery);
// True when the query asks for a site's IndexNow key (its first name is "key").
bool IsKeyQuery(const QByteArray &rawQuery);

struct SiteAddress
{
    QString url;    // normalised, e.g. "http://www.example.com/shop/"
    QString host;   // lower case, ASCII form
    QString origin; // scheme://host[:port]
};

// Checks a submitted site address: http or https, at most 2,048 characters,
// no user name or password, a port (when one is written) from the allowed
// list, and a DNS host name with at least two labels, the last not all
// digits (so no IP address in any spelling), outside the names that stand
// for this machine or a private network (see IsLocalOnlyHost).
// "http://https://host" (the client always puts "http://" before what was
// typed) is read as "https://host". Empty problem text when it is good.
SiteAddress CheckSiteAddress(const QString &text, QString *problem, const QList<int> &allowedPorts = {80, 443});

// True for a host name that means this machine or a network of its own, not
// a public site: localhost and every name under it, localhost.localdomain and
// names under .localdomain, and names under .local, .internal, .home.arpa,
// .lan, .home, .corp, .intranet, .private, .invalid and .onion. The host is
// lower case.
bool IsLocalOnlyHost(const QString &host);

// A plain address "local@domain": at most 254 characters, a local part of
// at most 64 of A-Z a-z 0-9 and ! # $ % & ' * + / = ? ^ _ ` { | } ~ . - (no
// leading, trailing or double dot), and a DNS domain with at least two labels.
bool IsValidEmail(const QString &text);

struct SubmissionRequest
{
    QString email;
    SiteAddress site;
    QStringList engines;        // ticked wire names the service offers, in query order
    QStringList unknownEngines; // ticked names the service does not offer
    int timeoutMs = 0;          // as asked, capped by the configuration
    // "dryrun=1": work out what would be sent (the engines, the pages due and
    // their batches, the key file) and send nothing to any engine.
    bool dryRun = false;
};

struct SubmissionDecode
{
    bool ok = false;
    SubmissionRequest request;
    QString problem; // for the 400 page; without commas
    // What was given, shortened, for the record of a refused submission.
    QString givenEmail;
    QString givenUrl;
};

SubmissionDecode DecodeSubmission(const QByteArray &rawQuery, const SubmissionConfig &config);
