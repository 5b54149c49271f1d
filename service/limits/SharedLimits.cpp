#include "SharedLimits.h"

LocalLimits::LocalLimits(int submissionsPerMinute)
    : m_limiter(submissionsPerMinute)
{
    m_clock.start();
}

void LocalLimits::admit(const QString &client, const QStringList &origins, qint64, AdmitCallback done)
{
    Admission admission;
    if (!client.isEmpty())
        admission.allowed = m_limiter.allow(client, m_clock.elapsed() + m_clockOffset, &admission.retryAfterMs);
    if (admission.allowed)
        admission.delaysMs = QList<qint64>(origins.size(), 0);
    done(admission);
}
