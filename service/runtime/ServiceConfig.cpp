/*
 * Turns configuration text into a ServiceConfig together with a list of what is wrong with it: the
 * setting rows point into the result's own config, so reading the lines fills it in place, and the
 * checks on the whole follow.
 */
#include "ServiceConfig.h"

#include <QFile>

SettingRows ServiceSettingRows(ServiceConfig *config)
{
    SettingRows rows = ContractSettingKeys(config);
    rows << SubmissionSettingKeys(&config->submission) << LimitSettingKeys(&config->limits)
         << OutboundSettingKeys(&config->outbound) << SiteSettingKeys(&config->site) << HttpSettingKeys(&config->http)
         << RecordSettingKeys(&config->record) << RedisSettingKeys(&config->redis);
    return rows;
}

ConfigResult ParseServiceConfig(const QByteArray &text, const QByteArray &environmentSecret)
{
    ConfigResult result;
    ReadSettingLines(text, ServiceSettingRows(&result.config), &result.errors);
    // Replaced before ContractProblems runs, so that the contract is judged with the secret that
    // counts.
    if (!environmentSecret.isEmpty())
        result.config.secret = environmentSecret;
    result.errors << ContractProblems(result.config);
    result.ok = result.errors.isEmpty();
    return result;
}

ConfigResult LoadServiceConfig(const QString &path, const QByteArray &environmentSecret)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ConfigResult result;
        result.errors << QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return result;
    }
    return ParseServiceConfig(file.readAll(), environmentSecret);
}
