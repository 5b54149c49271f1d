#pragma once

#include "Channels.h"
#include "ServiceConfig.h"
#include "SubmissionQuery.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

class FeedDiscovery;
class OutboundClient;

// The outcome of one engine in one submission.
struct EngineResult
{
    QString wireName;
    Channel channel = Channel::None;
    QByteArray status;        // empty while the engine is pending
    int httpStatus = 0;
    QString answer;           // what the engine said, or why nothing was sent
    QString endpoint;         // the origin that answered, for people
};

// One submission: sends the site through each ticked engine's channel at
// once and collects the outcomes. IndexNow participants share one call,
// which moves on to the next endpoint on 429, 5xx or a network error, and
// all of them get its outcome. WebSub hubs take feeds: when one is ticked
// the site's home page is read once (within half the time limit) and each
// feed it names is published to each ticked hub. What has not answered when
// the time is up is "timed out". finished() is emitted once, from the event
// loop.
class SubmissionJob : public QObject
{
    Q_OBJECT

public:
    SubmissionJob(const SubmissionRequest &request, const ServiceConfig &config, OutboundClient &client,
                  QObject *parent = nullptr);
    ~SubmissionJob() override;

    void start();

    const SubmissionRequest &request() const { return m_request; }
    const QList<EngineResult> &results() const { return m_results; }
    // The site's IndexNow key and its key file address (empty without IndexNow).
    QString siteKey() const { return m_siteKey; }
    QString keyFileUrl() const { return m_keyFileUrl; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The feeds found on the site's home page (empty without WebSub engines).
    const QStringList &feeds() const { return m_feeds; }

Q_SIGNALS:
    void finished();

private:
    void settle(int index, const Verdict &verdict, int httpStatus, const QString &endpoint);
    void callIndexNow(int endpointIndex);
    void feedsFound();
    void publish(int index, const QString &endpoint);
    void timeUp();
    void finishIfDone();

    SubmissionRequest m_request;
    const ServiceConfig &m_config;
    OutboundClient &m_client;
    QList<EngineResult> m_results;
    QList<int> m_indexNowEngines;   // indexes into m_results
    QList<int> m_webSubEngines;     // indexes into m_results
    FeedDiscovery *m_discovery = nullptr;
    QStringList m_feeds;
    QStringList m_indexNowOrder;
    QString m_siteKey;
    QString m_keyFileUrl;
    QList<quint64> m_tickets;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    int m_pending = 0;
    bool m_done = false;
};
