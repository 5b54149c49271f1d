#include "shared/EngineSlot.h"

QString WireName(const QString &caption)
{
    QString wire = caption;
    wire.replace(QLatin1Char(' '), QLatin1Char('_'));
    return wire;
}
