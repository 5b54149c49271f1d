#pragma once

#include "service_client/ServiceExchange.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Fetching a submission's page list from the service it was submitted to,
// through an exchange of its own: the same connection rules (TLS for an
// https:// address, the same answer limit), no Source.htm, at most
// MaxPageListSize bytes and PageListTimeLimitMs in all.
class PageListDownload : public QObject, private ReplyHandler
{
    Q_OBJECT

public:
    explicit PageListDownload(QObject *parent = nullptr);

    // Drops any running download and fetches serviceAddress + "?pages=" +
    // token. finished may come before start returns (an address that cannot
    // be used). answerLimitMs: as the submission's exchange waits.
    void start(const QString &serviceAddress, const QByteArray &token, int answerLimitMs);
    // Drops any running download; finished does not come for it.
    void abort();
    bool running() const { return m_running; }

    ServiceExchange &exchange() { return m_exchange; }
    const ServiceExchange &exchange() const { return m_exchange; }

Q_SIGNALS:
    // ok: body is the list as the service sent it (not checked yet);
    // otherwise problem says why there is none.
    void finished(bool ok, const QByteArray &body, const QString &problem);

private:
    void handleReply(const QByteArray &replyPage) override;
    void handleExchangeFailure(const QString &message) override;
    void handleLateClose() override { }

    ServiceExchange m_exchange;
    bool m_running = false;
};
