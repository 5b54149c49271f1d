#include "service_client/ServiceExchange.h"

#include "profiles/DataFiles.h"
#include "service_client/Reply.h"

ServiceExchange::ServiceExchange(ReplyHandler *handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
{
    connect(&m_winsock, &Winsock::ConnectEvent, this, &ServiceExchange::onConnect);
    connect(&m_winsock, &Winsock::DataArrival, this, &ServiceExchange::onDataArrival);
    connect(&m_winsock, &Winsock::CloseEvent, this, &ServiceExchange::ReplyHandling);
    // A failure is handled once the socket has finished its own reporting, so
    // that the handling (which may show a message) never runs inside it.
    connect(&m_winsock, &Winsock::ErrorEvent, this, &ServiceExchange::onError, Qt::QueuedConnection);
    m_answerTimer.setSingleShot(true);
    m_answerTimer.setInterval(DefaultAnswerLimitMs);
    connect(&m_answerTimer, &QTimer::timeout, this, &ServiceExchange::onAnswerTimeout);
    m_totalTimer.setSingleShot(true);
    connect(&m_totalTimer, &QTimer::timeout, this, &ServiceExchange::onTotalTimeout);
}

void ServiceExchange::start(const QString &serviceAddress, const QByteArray &query)
{
    const RequestTarget target = SplitServiceAddress(serviceAddress, query);
    ServiceHost = target.serviceHost;
    RequestPath = target.requestPath;
    ResponseBuffer.clear();
    UnusableReply.clear();
    HeaderStripped = false;
    m_overflowed = false;
    m_requestText = BuildRequestText(target);

    m_winsock.Close();
    m_answerTimer.stop();
    m_totalTimer.stop();
    if (!target.problem.isEmpty()) {
        m_winsock.fail(target.problem);
        fail(BadServiceAddressMessage(serviceAddress, target.problem));
        return;
    }
    m_answerTimer.start();
    if (m_totalLimitMs > 0)
        m_totalTimer.start(m_totalLimitMs);
    m_winsock.Connect(target.connectHost, target.port, target.tls);
}

void ServiceExchange::onConnect() { m_winsock.SendData(m_requestText); }

void ServiceExchange::onDataArrival()
{
    if (m_overflowed)
        return;
    m_answerTimer.start();
    ResponseBuffer += m_winsock.GetData();
    if (ResponseBuffer.size() > m_replyLimit) {
        // A reply this large is not kept growing: drop the connection and say so.
        m_overflowed = true;
        m_answerTimer.stop();
        m_totalTimer.stop();
        m_winsock.Close();
        ResponseBuffer.clear();
        HeaderStripped = true;
        m_handler->handleExchangeFailure(OversizeReplyMessage(m_replyLimit));
    }
}

void ServiceExchange::ReplyHandling()
{
    m_answerTimer.stop();
    m_totalTimer.stop();
    if (HeaderStripped) {
        m_handler->handleLateClose();
        return;
    }
    HeaderStripped = true;

    if (!m_keepsSource) {
        // A download: the body as it came, and no Source.htm.
        HttpReply download = CutReplyHeader(std::move(ResponseBuffer));
        ResponseBuffer.clear();
        if (!download.ok) {
            UnusableReply = download.statusLine;
            m_handler->handleExchangeFailure(download.problem);
            return;
        }
        m_handler->handleReply(download.body);
        return;
    }

    const HttpReply reply = CutReplyHeader(ResponseBuffer);
    // Source.htm keeps the last reply body, also of a reply that cannot be used,
    // so that it can be looked at.
    const QByteArray sourceBytes = SourceFileBytes(reply.ok ? reply.body : ResponseBuffer);
    if (!reply.ok)
        UnusableReply = ResponseBuffer;
    ResponseBuffer = reply.body;
    QString saveError;
    const bool saved = DataFiles::WriteSource(sourceBytes, &saveError);

    if (!reply.ok) {
        m_handler->handleExchangeFailure(reply.problem);
        return;
    }
    if (!saved) {
        m_handler->handleExchangeFailure(DataFiles::WriteFailureMessage(DataFiles::SourceName(), saveError));
        return;
    }
    // The page is read back from exactly the bytes that were saved, never from
    // an older Source.htm that a failed write left behind.
    m_handler->handleReply(ReadBackFields(sourceBytes));
}

void ServiceExchange::onError()
{
    // A report of a connection that a new start has replaced, or of an
    // exchange that has already ended, is passed over.
    if (HeaderStripped || m_winsock.State() != Winsock::sckError)
        return;
    const QString cause = m_winsock.errorText();
    fail(m_winsock.wasConnected() ? BrokenExchangeMessage(ServiceHost, cause)
                                  : UnreachedServiceMessage(ServiceHost, cause));
}

void ServiceExchange::onAnswerTimeout()
{
    if (HeaderStripped)
        return;
    const int limit = m_answerTimer.interval();
    m_winsock.fail(QStringLiteral("no answer"));
    fail(SilentServiceMessage(ServiceHost, limit));
}

void ServiceExchange::onTotalTimeout()
{
    if (HeaderStripped)
        return;
    m_winsock.fail(QStringLiteral("too slow"));
    ResponseBuffer.clear();
    fail(SlowServiceMessage(ServiceHost, m_totalLimitMs));
}

void ServiceExchange::fail(const QString &message)
{
    // The exchange is over: a later event of its connection changes nothing.
    HeaderStripped = true;
    m_answerTimer.stop();
    m_totalTimer.stop();
    m_handler->handleExchangeFailure(message);
}

QString UnreachedServiceMessage(const QString &host, const QString &cause)
{
    return QStringLiteral("The submission service at %1 could not be reached: %2.").arg(host, cause);
}

QString BrokenExchangeMessage(const QString &host, const QString &cause)
{
    return QStringLiteral("The connection to the submission service at %1 broke off: %2.").arg(host, cause);
}

QString SilentServiceMessage(const QString &host, int limitMs)
{
    const QString amount = limitMs % 1000 == 0 ? QString::number(limitMs / 1000)
                                               : QString::number(limitMs / 1000.0, 'g', 3);
    return QStringLiteral("The submission service at %1 did not answer: nothing came back for %2 %3.")
        .arg(host, amount, limitMs == 1000 ? QStringLiteral("second") : QStringLiteral("seconds"));
}

QString SlowServiceMessage(const QString &host, int limitMs)
{
    return QStringLiteral("The submission service at %1 was too slow: its reply took longer than %2 seconds in all.")
        .arg(host, QString::number(limitMs / 1000.0, 'g', 4));
}

QString OversizeReplyMessage(qsizetype limit)
{
    const QString size = limit % (1024 * 1024) == 0 ? QStringLiteral("%1 MiB").arg(limit / (1024 * 1024))
                                                    : QStringLiteral("%1 bytes").arg(limit);
    return QStringLiteral("The submission service sent a reply larger than %1; it was not kept.").arg(size);
}

QString BadServiceAddressMessage(const QString &address, const QString &problem)
{
    return QStringLiteral("The submission service address \"%1\" cannot be used: %2.").arg(address, problem);
}
