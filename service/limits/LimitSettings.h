#pragma once

#include "SettingRows.h"

#include <QString>

// How often one client may submit.
struct LimitSettings
{
    int submissionsPerMinute = 10; // per client address; 0 = no limit
    // Per IPv6 /48, all its /64 clients together; -1 = four times submissionsPerMinute, 0 = no limit.
    int submissionsPerMinutePer48 = -1;

    // The limit of an IPv6 /48, its default filled in.
    int networkSubmissionsPerMinute() const
    {
        return submissionsPerMinutePer48 >= 0 ? submissionsPerMinutePer48 : 4 * submissionsPerMinute;
    }
};

// redis://host:port/db: the client count, the engines' pace and their
// hold-back kept in Redis for every instance; empty = in this process.
struct RedisStoreSettings
{
    QString address;
    QString keyPrefix = QStringLiteral("quillomat:");
    // A file holding Redis's password, when the address has none (the
    // credential "redis-password" comes first).
    QString passwordFile;
};

SettingRows LimitSettingKeys(LimitSettings *settings);
SettingRows RedisSettingKeys(RedisStoreSettings *settings);
