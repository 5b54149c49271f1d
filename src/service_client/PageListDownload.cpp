#include "service_client/PageListDownload.h"

#include "service_client/PageListSummary.h"
#include "wire/PageList.h"

PageListDownload::PageListDownload(QObject *parent)
    : QObject(parent)
    , m_exchange(this)
{
    m_exchange.setKeepsSource(false);
    m_exchange.setReplyLimit(MaxPageListSize);
    m_exchange.setTotalLimit(PageListTimeLimitMs);
}

void PageListDownload::start(const QString &serviceAddress, const QByteArray &token, int answerLimitMs)
{
    m_running = true;
    m_exchange.setAnswerLimit(answerLimitMs);
    if (!Wire::IsPageListToken(token)) {
        // Only a token goes into the request, whatever the caller holds.
        abort();
        Q_EMIT finished(false, QByteArray(), QStringLiteral("the reply's page list token cannot be used"));
        return;
    }
    m_exchange.start(serviceAddress, Wire::PageListQuery(token));
}

void PageListDownload::abort()
{
    m_running = false;
    m_exchange.socket().Close();
    // A later event of the dropped connection hands nothing over.
    m_exchange.HeaderStripped = true;
}

void PageListDownload::handleReply(const QByteArray &replyPage)
{
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT finished(true, replyPage, QString());
}

void PageListDownload::handleExchangeFailure(const QString &message)
{
    if (!m_running)
        return;
    m_running = false;
    Q_EMIT finished(false, QByteArray(), message);
}
