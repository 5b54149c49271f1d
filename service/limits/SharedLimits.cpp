/*
 * Answers limit questions from this process's memory, running each callback before the call
 * returns; submissions and key matches are timed by one clock, started at construction, but the
 * settable offset moves only the submission count.
 */
#include "SharedLimits.h"

LocalLimits::LocalLimits(int submissionsPerMinute, int networkSubmissionsPerMinute)
    : m_limiter(submissionsPerMinute, networkSubmissionsPerMinute)
{
    m_clock.start();
}

void LocalLimits::admit(const QString &client, const QStringList &origins, qint64, AdmitCallback done)
{
    Admission admission;
    if (!client.isEmpty())
        admission.allowed = m_limiter.allow(client, m_clock.elapsed() + m_clockOffset, &admission.retryAfterMs);
    // A refused client gets an empty list, so check allowed before reading delays by origin index.
    if (admission.allowed)
        admission.delaysMs = QList<qint64>(origins.size(), 0);
    done(admission);
}

namespace {
// The newline keeps "a" + "bc" distinct from "ab" + "c".
QString KeyMatchEntry(const QString &keyFileUrl, const QString &key) { return keyFileUrl + QLatin1Char('\n') + key; }
} // namespace

void LocalLimits::rememberKeyMatch(const QString &keyFileUrl, const QString &key, qint64 ms)
{
    const qint64 now = m_clock.elapsed();
    // The entries are few (one per site submitted within the hour); the
    // expired ones go whenever their number doubles.
    if (m_keyMatches.size() >= 1024 && m_keyMatches.size() >= 2 * m_keyMatchesKept) {
        // If 1500 entries survive, the next sweep waits for 3000; if 300 survive, for 1024.
        m_keyMatches.removeIf([now](const auto &entry) { return entry.value() <= now; });
        m_keyMatchesKept = m_keyMatches.size();
    }
    if (ms > 0)
        m_keyMatches.insert(KeyMatchEntry(keyFileUrl, key), now + ms);
}

void LocalLimits::recallKeyMatch(const QString &keyFileUrl, const QString &key, RecallCallback done)
{
    const auto found = m_keyMatches.constFind(KeyMatchEntry(keyFileUrl, key));
    // An expired entry may still await a sweep, so its time is checked here too.
    done(found != m_keyMatches.cend() && found.value() > m_clock.elapsed());
}
