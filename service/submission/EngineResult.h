#pragma once

#include "ContractConfig.h"

#include <QByteArray>
#include <QString>

// The outcome of one engine in one submission.
struct EngineResult
{
    QString wireName;
    Channel channel = Channel::None;
    QByteArray status; // empty while the engine is pending
    int httpStatus = 0;
    QString answer;   // what the engine said, or why nothing was sent
    QString endpoint; // the origin that answered, for people
};
