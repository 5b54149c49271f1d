#pragma once

#include "FakeEngine.h"

#include <QByteArray>
#include <QList>
#include <QPair>

// What a fake engine (or a fake site) answers, as the tests script it.

using AnswerHeaders = QList<QPair<QByteArray, QByteArray>>;

// An answer with this status, and the body and header fields when given.
inline FakeEngine::Behaviour Answer(int status, const QByteArray &body = {}, const AnswerHeaders &headers = {})
{
    FakeEngine::Behaviour behaviour;
    behaviour.status = status;
    behaviour.body = body;
    behaviour.headers = headers;
    return behaviour;
}

// The same answer, given delayMs after the request has come.
inline FakeEngine::Behaviour Delayed(FakeEngine::Behaviour behaviour, int delayMs)
{
    behaviour.delayMs = delayMs;
    return behaviour;
}

// An engine that reads each request and never answers.
inline FakeEngine::Behaviour Silent()
{
    FakeEngine::Behaviour behaviour;
    behaviour.silent = true;
    return behaviour;
}
