/*
 * Works out which requests a submission needs, sends them and folds the answers back into one
 * result per engine. The constructor sorts the engines into results, ready-made requests and two
 * index lists; start() settles what needs no request, sends the rest and hands IndexNow and WebSub
 * to helper objects. Answers end in settle(), which counts m_pending down, while timeUp() fills in
 * whatever is still open, and finishIfDone() ends the job when the count reaches zero. The limits,
 * ledger, network and clock offset have to be set before start(), which uses them or passes them
 * on.
 */
#include "SubmissionJob.h"

#include "EngineStatus.h"
#include "FeedDiscovery.h"
#include "OutboundClient.h"
#include "SharedLimits.h"
#include "SiteKey.h"

#include <QPointer>
#include <QVarLengthArray>

#include <chrono>
#include <memory>
#include <utility>

SubmissionJob::SubmissionJob(const SubmissionRequest &request, const SubmissionConfig &config, OutboundClient &client,
                             SiteFetcher &site, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_config(config)
    , m_client(client)
    , m_site(site)
{
    // Done here and not in start(), so that origins(), siteKey() and keyFileUrl() can be asked
    // before anything is sent.
    prepare();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &SubmissionJob::timeUp);
}

SubmissionJob::~SubmissionJob()
{
    // The callbacks hold a bare this. Tickets are not taken out as answers come in, so cancel() is
    // also called for requests already answered.
    for (quint64 ticket : std::as_const(m_tickets))
        m_client.cancel(ticket);
    if (m_siteReading)
        m_site.endReading(m_siteReading);
}

void SubmissionJob::prepare()
{
    const QString &siteUrl = m_request.site.url;
    // Runs parallel to m_results. A name the configuration does not know gives a null here and
    // Channel::None there, so the second loop moves on before it reads engine->endpoint.
    QVarLengthArray<const EngineConfig *, 64> engines;
    for (const QString &wire : std::as_const(m_request.engines)) {
        const EngineConfig *engine = m_config.engine(wire);
        engines.append(engine);
        EngineResult result;
        result.wireName = wire;
        result.channel = engine ? engine->channel : Channel::None;
        m_results.append(result);
    }
    for (int i = 0; i < m_results.size(); ++i) {
        const EngineConfig *engine = engines.at(i);
        Outgoing outgoing;
        outgoing.index = i;
        // Only the cases that break reach the append below; continue goes on with the next engine.
        // Channels XmlRpc, None, IndexNow and GetTemplate, in that order, give outgoing requests
        // for indexes 0 and 3 and the IndexNow list [2].
        switch (m_results.at(i).channel) {
        case Channel::None: continue;
        case Channel::IndexNow: m_indexNowEngines.append(i); continue;
        case Channel::XmlRpc:
            outgoing.request = XmlRpcPingRequest(engine->endpoint, m_request.site.host, siteUrl);
            outgoing.verdictOf = XmlRpcVerdict;
            break;
        case Channel::WebSub: m_webSubEngines.append(i); continue;
        case Channel::GetTemplate:
            outgoing.request = GetTemplateRequest(engine->endpoint, siteUrl, m_request.email);
            outgoing.verdictOf = GetTemplateVerdict;
            break;
        }
        m_outgoing.append(outgoing);
    }
    if (!m_indexNowEngines.isEmpty()) {
        m_siteKey = SiteKey(m_config.secret, m_request.site.host, m_config.submission.indexNowKeyLength);
        m_keyFileUrl = KeyFileUrl(m_request.site.origin, m_siteKey);
        m_indexNowOrder = m_config.indexNowFallbackOrder();
    }
}

const SitePageCounts &SubmissionJob::pageCounts() const
{
    // Static, because a reference is returned and must outlive the call.
    static const SitePageCounts none;
    return m_indexNow ? m_indexNow->counts() : none;
}

QStringList SubmissionJob::origins() const
{
    QStringList origins;
    // A dry run sends nothing and takes no engine's turn.
    if (m_request.dryRun)
        return origins;
    // The order is a contract with start(), which reads its delays by the same positions: with two
    // outgoing requests, delays 0 and 1 are theirs and delay 2 is IndexNow's. WebSub is left out
    // because its feeds are not known yet; publish() asks for those turns later.
    for (const Outgoing &outgoing : m_outgoing)
        origins.append(OriginOf(outgoing.request.url));
    if (!m_indexNowEngines.isEmpty() && !m_indexNowOrder.isEmpty())
        origins.append(OriginOf(QUrl(m_indexNowOrder.constFirst())));
    return origins;
}

void SubmissionJob::start(const QList<qint64> &delaysMs)
{
    m_clock.start();
    // Has to hold the full count before the first settle(), which lowers it.
    m_pending = int(m_results.size());
    m_deadline.start(m_request.timeoutMs);

    for (int i = 0; i < m_results.size(); ++i) {
        if (m_results.at(i).channel != Channel::None)
            continue;
        if (m_request.dryRun)
            settle(i, {EngineStatus::DryRun, QStringLiteral("dry run: no public channel; nothing would be sent")}, 0,
                   QString());
        else
            settle(i, {EngineStatus::NoChannel, QStringLiteral("nothing sent: no public channel")}, 0, QString());
    }
    // The dry run test sits in both loop conditions, so just one of these two loops does any work.
    for (qsizetype n = 0; n < m_outgoing.size() && m_request.dryRun; ++n) {
        const Outgoing &outgoing = m_outgoing.at(n);
        const QString what = m_results.at(outgoing.index).channel == Channel::XmlRpc
            ? QStringLiteral("a weblogUpdates.ping to %1").arg(outgoing.request.url.toString())
            : QStringLiteral("a GET to %1").arg(OriginOf(outgoing.request.url));
        settle(outgoing.index, {EngineStatus::DryRun, QStringLiteral("dry run: would send ") + what}, 0, QString());
    }
    for (qsizetype n = 0; n < m_outgoing.size() && !m_request.dryRun; ++n) {
        const Outgoing &outgoing = m_outgoing.at(n);
        const QString origin = OriginOf(outgoing.request.url);
        const int i = outgoing.index;
        const auto verdictOf = outgoing.verdictOf;
        // A delay missing from the list reads as 0, which sends at once. The callback takes copies
        // of the index, verdict function and origin, not a reference into m_outgoing.
        sendAt(delaysMs.value(n, 0), outgoing.request, [this, i, verdictOf, origin](const HttpAnswer &answer) {
            settle(i, verdictOf(answer), answer.httpStatus, origin);
        });
    }
    // One reading covers both the IndexNow part and the feed discovery, so it is opened before
    // either starts; finishIfDone() or the destructor closes it.
    if (!m_indexNowEngines.isEmpty() || !m_webSubEngines.isEmpty())
        m_siteReading = m_site.beginReading(OriginOf(QUrl(m_request.site.url)), m_clientNetwork);
    if (!m_indexNowEngines.isEmpty())
        startIndexNow(delaysMs.value(m_outgoing.size(), 0));
    if (!m_webSubEngines.isEmpty()) {
        // The page is read within half the time, so that the hubs have the
        // other half to answer.
        m_discovery = new FeedDiscovery(m_site, this);
        connect(m_discovery, &FeedDiscovery::finished, this, &SubmissionJob::feedsFound);
        // A limit of 10000 ms gives the page 5000 ms; a limit of 1 ms would halve to 0, hence the
        // lower bound.
        m_discovery->start(QUrl(m_request.site.url), qMax(1, m_request.timeoutMs / 2));
    }
    // Needed when there are no engines: no settle() runs then, and the job would otherwise wait
    // for its deadline.
    finishIfDone();
}

void SubmissionJob::sendAt(qint64 delayMs, const OutboundRequest &request, OutboundClient::Callback done)
{
    if (delayMs == SharedLimits::HeldBack) {
        // Another instance (or this one) was told to pause: not sent, answered
        // as the outbound client answers a request to a held-back origin.
        HttpAnswer answer;
        answer.heldBack = true;
        // Queued, so that the answer never arrives inside the caller's own loop. With this as
        // context the call is dropped when the job is destroyed, and m_done is tested again
        // because the job may end before the event is handled.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), answer] {
                if (!m_done)
                    done(answer);
            },
            Qt::QueuedConnection);
        return;
    }
    // The callback is dropped without being called, so the engine's status stays empty until
    // timeUp() fills it in.
    if (delayMs == SharedLimits::NoRoom)
        return; // its turn comes after the time limit: it times out unsent
    if (delayMs <= 0) {
        m_tickets.append(m_client.send(request, std::move(done)));
        return;
    }
    // A request still waiting here has no ticket that timeUp() could cancel; the m_done test is
    // what stops it from going out after the job has ended.
    QTimer::singleShot(std::chrono::milliseconds(delayMs), Qt::PreciseTimer, this,
                       [this, request, done = std::move(done)]() mutable {
                           if (!m_done)
                               m_tickets.append(m_client.send(request, std::move(done)));
                       });
}

void SubmissionJob::sendPaced(const OutboundRequest &request, OutboundClient::Callback done,
                              std::function<void()> unavailable)
{
    if (!m_limits || !m_limits->pacesEngines()) {
        sendAt(0, request, std::move(done));
        return;
    }
    // With a limit of 30000 ms and 12000 ms gone, 18000 ms are left to ask for; the clamp keeps a
    // late call from asking for a negative time.
    const qint64 left = qMax<qint64>(0, m_request.timeoutMs - m_clock.elapsed());
    // The limits may answer after the job is gone. Both callbacks hold a bare this, so neither may
    // run once this pointer is null.
    const QPointer<SubmissionJob> self(this);
    m_limits->admit(QString(), {OriginOf(request.url)}, left,
                    [self, request, done = std::move(done),
                     unavailable = std::move(unavailable)](const SharedLimits::Admission &admission) mutable {
                        if (!self || self->m_done)
                            return;
                        if (!admission.available) {
                            unavailable();
                            return;
                        }
                        // One origin was asked for, so one delay comes back; it may also be
                        // HeldBack or NoRoom, which sendAt() handles.
                        self->sendAt(admission.delaysMs.value(0, 0), request, std::move(done));
                    });
}

void SubmissionJob::feedsFound()
{
    const FeedDiscovery::Outcome outcome = m_discovery->outcome();
    // The discovery is still emitting the signal that led here, so it must not be deleted on the
    // spot. Clearing the pointer leaves timeUp() nothing to delete.
    m_discovery->deleteLater();
    m_discovery = nullptr;
    if (m_done)
        return;
    // Stored ahead of the dry run branch, so that feeds() also answers for a dry run.
    m_feeds = outcome.feeds;
    if (m_request.dryRun) {
        QString what;
        if (!outcome.pageRead)
            what = QStringLiteral("nothing would be published: ") + outcome.problem;
        else if (m_feeds.isEmpty())
            what = QStringLiteral("nothing would be published: the home page names no RSS or Atom feed");
        else
            what = QStringLiteral("would publish %1").arg(m_feeds.join(QStringLiteral(" ")));
        for (int i : std::as_const(m_webSubEngines))
            settle(i, {EngineStatus::DryRun, QStringLiteral("dry run: ") + what}, 0, QString());
        return;
    }
    // Tested before the empty list, so that a page that could not be read is not reported as one
    // without feeds.
    if (!outcome.pageRead) {
        for (int i : std::as_const(m_webSubEngines))
            settle(i, {EngineStatus::SiteUnread, QStringLiteral("nothing sent: ") + outcome.problem}, 0, QString());
        return;
    }
    if (m_feeds.isEmpty()) {
        const QString said = outcome.feedsOffSite > 0
            ? QStringLiteral("nothing sent: %1 names no RSS or Atom feed on the site (%2 elsewhere, not published)")
                  .arg(outcome.pageUrl.toString())
                  .arg(outcome.feedsOffSite)
            : QStringLiteral("nothing sent: %1 names no RSS or Atom feed").arg(outcome.pageUrl.toString());
        for (int i : std::as_const(m_webSubEngines))
            settle(i, {EngineStatus::NoFeed, said}, 0, QString());
        return;
    }
    // The lookup cannot give null here: prepare() listed only engines it found in the
    // configuration with the WebSub channel.
    for (int i : std::as_const(m_webSubEngines))
        publish(i, m_config.engine(m_results.at(i).wireName)->endpoint);
}

void SubmissionJob::publish(int index, const QString &endpoint)
{
    // One publish per feed; the hub's line reads as its first answer that
    // is not an acceptance, else as accepted, and tells each feed's answer.
    struct Tally
    {
        QList<Verdict> verdicts;
        int httpStatus = 0;
        int waiting = 0;
    };
    // Shared by the callbacks of all feeds and freed with the last of them. If one feed never gets
    // an answer, waiting stays above 0 and the hub is left for timeUp(), even if the others were
    // accepted.
    auto tally = std::make_shared<Tally>();
    tally->verdicts.resize(m_feeds.size());
    tally->waiting = int(m_feeds.size());
    const QString origin = OriginOf(QUrl(endpoint));
    for (int f = 0; f < m_feeds.size(); ++f) {
        const OutboundRequest request = WebSubPublishRequest(endpoint, m_feeds.at(f));
        sendPaced(
            request,
            [this, index, f, tally, origin](const HttpAnswer &answer) {
                tally->verdicts[f] = WebSubVerdict(answer);
                // Keeps the first status until a refusal replaces it: an accepted 202, a refused
                // 400 and another accepted 202 leave 400.
                if (tally->httpStatus == 0 || tally->verdicts[f].status != EngineStatus::Received)
                    tally->httpStatus = answer.httpStatus;
                if (--tally->waiting > 0)
                    return;
                Verdict verdict {EngineStatus::Received, {}};
                QStringList said;
                // Goes by feed order, not by order of arrival; once a refusal has set the status,
                // later ones only add their text.
                for (int k = 0; k < tally->verdicts.size(); ++k) {
                    const Verdict &v = tally->verdicts.at(k);
                    if (verdict.status == EngineStatus::Received && v.status != EngineStatus::Received)
                        verdict.status = v.status;
                    said.append(m_feeds.at(k) + QStringLiteral(": ") + v.answer);
                }
                verdict.answer = said.join(QStringLiteral("; "));
                settle(index, verdict, tally->httpStatus, origin);
            },
            [this, index, origin] {
                // May run once per feed. The first run settles the hub, and settle() ignores a
                // tally that completes afterwards.
                if (m_results.at(index).status.isEmpty())
                    settle(index,
                           {EngineStatus::Failed, QStringLiteral("not sent: the shared limits cannot be reached")}, 0,
                           origin);
            });
    }
}

void SubmissionJob::startIndexNow(qint64 firstDelayMs)
{
    IndexNowSending::Sender sender;
    // The first request already has its delay from start(), so it does not ask the limits again;
    // later ones take a turn through sendPaced(). Both go out through the job, so their tickets
    // are cancelled with the rest.
    sender.first = [this](qint64 delayMs, const OutboundRequest &request, OutboundClient::Callback done) {
        sendAt(delayMs, request, std::move(done));
    };
    sender.later = [this](const OutboundRequest &request, OutboundClient::Callback done,
                          std::function<void()> unavailable) {
        sendPaced(request, std::move(done), std::move(unavailable));
    };
    m_indexNow = new IndexNowSending(m_request, m_config, m_site, m_limits, m_ledger, std::move(sender), this);
    m_indexNow->setClockOffsetMs(m_clockOffsetMs);
    m_indexNow->setClientNetwork(m_clientNetwork);
    connect(m_indexNow, &IndexNowSending::finished, this, &SubmissionJob::indexNowDone);
    m_indexNow->start(firstDelayMs);
}

void SubmissionJob::indexNowDone()
{
    for (int i : std::as_const(m_indexNowEngines))
        settle(i, m_indexNow->verdict(), m_indexNow->httpStatus(), m_indexNow->endpoint());
}

void SubmissionJob::settle(int index, const Verdict &verdict, int httpStatus, const QString &endpoint)
{
    EngineResult &result = m_results[index];
    // An empty status marks an engine as open, and the first outcome wins. A late answer can
    // therefore neither overwrite a result nor lower m_pending twice. Verdicts must carry a
    // non-empty status, or the engine would be counted yet stay open.
    if (!result.status.isEmpty() || m_done)
        return;
    result.status = verdict.status;
    result.answer = verdict.answer;
    result.httpStatus = httpStatus;
    result.endpoint = endpoint;
    --m_pending;
    finishIfDone();
}

void SubmissionJob::timeUp()
{
    // IndexNow's own outcome first: what it took before the time ran out.
    if (m_indexNow)
        m_indexNow->stop();
    delete m_discovery; // stops its request
    m_discovery = nullptr;
    for (quint64 ticket : std::as_const(m_tickets))
        m_client.cancel(ticket);
    // Emptied so that the destructor does not cancel the same tickets again.
    m_tickets.clear();
    // Runs after stop(), because engines that IndexNow settles there are no longer empty and keep
    // their outcome.
    for (EngineResult &result : m_results) {
        if (result.status.isEmpty()) {
            result.status = EngineStatus::TimedOut;
            result.answer = QStringLiteral("no answer within %1 ms").arg(m_request.timeoutMs);
            --m_pending;
        }
    }
    finishIfDone();
}

void SubmissionJob::finishIfDone()
{
    if (m_done || m_pending > 0)
        return;
    // Set first, so that whatever arrives from here on is turned away.
    m_done = true;
    m_deadline.stop();
    if (m_siteReading)
        m_site.endReading(std::exchange(m_siteReading, 0));
    // All engines may settle inside start(), as in a dry run; queueing lets start() return before
    // the signal is emitted.
    QMetaObject::invokeMethod(this, &SubmissionJob::finished, Qt::QueuedConnection);
}
