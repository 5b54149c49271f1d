#pragma once

#include "HttpSettings.h"
#include "LimitSettings.h"
#include "RecordSettings.h"
#include "SubmissionSettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The service's whole configuration, put together from every room's
// settings: the contract and what a submission reads (SubmissionConfig),
// then the front's, the record's and the shared limits' store. Each room is
// handed only its own part.
struct ServiceConfig : SubmissionConfig
{
    HttpSettings http;
    RecordSettings record;
    RedisStoreSettings redis;
};

// Every key of the configuration, room by room, reading into config.
SettingRows ServiceSettingRows(ServiceConfig *config);

struct ConfigResult
{
    bool ok = false;
    ServiceConfig config;
    QStringList errors; // "line 12: ..." texts; never quote the secret
};

// Parses the configuration text. environmentSecret, when not empty, replaces
// the file's "secret" entry.
ConfigResult ParseServiceConfig(const QByteArray &text, const QByteArray &environmentSecret);
// Reads the file and parses it as above. The caller finds the secret (the
// program: the environment variable, else the service manager's credential).
ConfigResult LoadServiceConfig(const QString &path, const QByteArray &environmentSecret);
