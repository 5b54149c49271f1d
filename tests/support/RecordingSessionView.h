#pragma once

// A session view that writes down every call as one line, so that a test
// compares the whole conversation in order.
#include "service_client/SessionView.h"

#include <QList>
#include <QString>
#include <QStringList>

struct RecordingSessionView : SessionView
{
    QStringList calls;
    QList<bool> answers; // Yes/No answers given in turn; No when used up
    int busyCount = 0;   // how often the busy state has ended

    void SetBusy(bool on) override
    {
        calls.append(on ? QStringLiteral("busy") : QStringLiteral("idle"));
        if (!on)
            ++busyCount;
    }
    void setStatusTicking(bool on) override { calls.append(on ? QStringLiteral("tick") : QStringLiteral("untick")); }
    void showStatusWarning(const QString &text) override { calls.append(QStringLiteral("warning: ") + text); }
    void ShowSelectedCount() override { calls.append(QStringLiteral("count")); }
    void showMessage(const QString &text) override { calls.append(QStringLiteral("message: ") + text); }
    bool askYesNo(const QString &text, const QString &caption) override
    {
        calls.append(QStringLiteral("ask [%1]: %2").arg(caption, text));
        return !answers.isEmpty() && answers.takeFirst();
    }
    void openTarget(const QString &target) override { calls.append(QStringLiteral("open: ") + target); }
    void showProfile() override { calls.append(QStringLiteral("profile")); }
    void showTickStates() override { calls.append(QStringLiteral("ticks")); }
};
