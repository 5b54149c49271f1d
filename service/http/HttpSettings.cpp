/*
 * Binds the HTTP setting keys to the fields of one HttpSettings. The number rows take a field's
 * address and the range allowed for it; the trusted-proxy row takes a parser that fills two fields
 * and returns its problems as text, empty when there are none. That parser holds the raw pointer,
 * so the struct must outlive the rows.
 */
#include "HttpSettings.h"

#include <QRegularExpression>

SettingRows HttpSettingKeys(HttpSettings *s)
{
    return {
        IntegerRow("max-connections", &s->maxConnections, 1, 1000000),
        IntegerRow("max-connections-per-client", &s->maxConnectionsPerClient, 1, 1000000),
        IntegerRow("max-connections-per-48", &s->maxConnectionsPer48, 1, 4000000, QStringLiteral("four times")),
        IntegerRow("request-time-limit-ms", &s->requestTimeLimitMs, 100, 600000),
        IntegerRow("idle-time-limit-ms", &s->idleTimeLimitMs, 100, 600000),
        // Addresses or networks, separated by blanks or commas; the key may
        // repeat. "unix" stands for a peer on the service's Unix socket.
        CustomRow("trusted-proxy", {},
                  [s](const QString &value) {
                      // A run of blanks and commas counts as one separator, so "a, ,b" gives two
                      // items. A value of separators alone gives none and is refused below.
                      const QStringList items = value.split(QRegularExpression(QStringLiteral("[\\s,]+")),
                                                            Qt::SkipEmptyParts);
                      if (items.isEmpty())
                          return QStringLiteral("trusted-proxy needs at least one address");
                      QStringList problems;
                      for (const QString &item : items) {
                          if (item == QLatin1String("unix")) {
                              s->trustUnixPeers = true;
                              continue;
                          }
                          AddressRange range;
                          QString problem;
                          // A bad item does not stop the loop: with three items of which the
                          // second is bad, two ranges are appended and one problem line is
                          // returned.
                          if (ParseAddressRange(item, &range, &problem))
                              s->trustedProxies.append(range);
                          else
                              problems << QStringLiteral("trusted-proxy ") + problem;
                      }
                      return problems.join(QLatin1Char('\n'));
                  }),
    };
}
