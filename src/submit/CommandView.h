#pragma once

#include "service_client/SessionView.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>

// The submission session's view for a run without a window. Nobody is there
// to answer, so the questions are answered the same way every time: the
// profile update is fetched (once per run) when there is no profile; the
// report, a sponsor's page or anything else is never opened. Messages are
// kept for the program to print; while a request runs, a progress line (the
// seconds so far and the service's address) goes to progressStream when it is
// given (the program passes standard error only when it is a terminal). A
// status warning goes to warningStream at once, as
// "quillomat-submit: <warning>" on a line of its own (the program passes
// standard error).
class CommandView : public QObject, public SessionView
{
    Q_OBJECT

public:
    CommandView(const QString &serviceAddress, std::FILE *progressStream, std::FILE *warningStream = nullptr,
                QObject *parent = nullptr);

    void SetBusy(bool on) override;
    void setStatusTicking(bool) override { }
    void showStatusWarning(const QString &text) override;
    void ShowSelectedCount() override { }
    void showMessage(const QString &text) override { m_messages.append(text); }
    bool askYesNo(const QString &text, const QString &caption) override;
    void openTarget(const QString &) override { }
    void showProfile() override { }
    void showTickStates() override { }

    // Every message of the run so far, in order; cleared by takeMessages().
    QStringList takeMessages();
    // The questions asked so far, as "caption: text".
    const QStringList &questions() const { return m_questions; }
    bool updateOffered() const { return m_updateAnswered; }
    // The status warnings of the run so far, in order.
    const QStringList &warnings() const { return m_warnings; }

    // The progress line's text after this many seconds.
    static QString progressText(qint64 seconds, const QString &serviceAddress);

private:
    void showProgress();

    QString m_serviceAddress;
    std::FILE *m_progress;
    std::FILE *m_warningStream;
    QStringList m_warnings;
    QStringList m_messages;
    QStringList m_questions;
    bool m_updateAnswered = false;
    QTimer m_tick;
    QElapsedTimer m_elapsed;
    bool m_lineShown = false;
};
