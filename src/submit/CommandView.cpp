#include "submit/CommandView.h"

#include "profiles/ProfileFile.h"
#include "submit/SubmitCommand.h"

CommandView::CommandView(const QString &serviceAddress, std::FILE *progressStream, std::FILE *warningStream,
                         QObject *parent)
    : QObject(parent)
    , m_serviceAddress(serviceAddress)
    , m_progress(progressStream)
    , m_warningStream(warningStream)
{
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &CommandView::showProgress);
}

void CommandView::SetBusy(bool on)
{
    if (!m_progress)
        return;
    if (on) {
        m_elapsed.start();
        showProgress();
        m_tick.start();
        return;
    }
    m_tick.stop();
    if (m_lineShown) {
        // The line is wiped, so that what follows starts at the left margin.
        std::fputs("\r\033[K", m_progress);
        std::fflush(m_progress);
        m_lineShown = false;
    }
}

void CommandView::showStatusWarning(const QString &text)
{
    m_warnings.append(text);
    if (!m_warningStream)
        return;
    // A progress line on the same stream is wiped first, so that the warning
    // stands on its own line.
    const bool wipe = m_lineShown && m_warningStream == m_progress;
    const QByteArray line = (QLatin1String(wipe ? "\r\033[K" : "") + SubmitProgramName() + QStringLiteral(": ") + text
                             + QLatin1Char('\n'))
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), m_warningStream);
    std::fflush(m_warningStream);
    if (wipe)
        m_lineShown = false;
}

bool CommandView::askYesNo(const QString &text, const QString &caption)
{
    m_questions.append(caption + QStringLiteral(": ") + text);
    // Only the profile update is wanted, and only once: a page that still
    // leaves no usable profile is not fetched again and again.
    if (text == OfferProfileUpdateText() && !m_updateAnswered) {
        m_updateAnswered = true;
        return true;
    }
    return false;
}

QStringList CommandView::takeMessages()
{
    QStringList messages;
    messages.swap(m_messages);
    return messages;
}

QString CommandView::progressText(qint64 seconds, const QString &serviceAddress)
{
    return QStringLiteral("Waiting for %1 ... %2 s").arg(serviceAddress).arg(seconds);
}

void CommandView::showProgress()
{
    const QByteArray line =
        (QStringLiteral("\r\033[K") + progressText((m_elapsed.elapsed() + 500) / 1000, m_serviceAddress)).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), m_progress);
    std::fflush(m_progress);
    m_lineShown = true;
}
