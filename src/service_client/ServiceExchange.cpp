#include "service_client/ServiceExchange.h"

#include "service_client/Reply.h"
#include "service_client/DataFiles.h"

ServiceExchange::ServiceExchange(ReplyHandler *handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
{
    connect(&m_winsock, &Winsock::ConnectEvent, this, &ServiceExchange::OnConnect);
    connect(&m_winsock, &Winsock::DataArrival, this, &ServiceExchange::OnDataArrival);
    connect(&m_winsock, &Winsock::CloseEvent, this, &ServiceExchange::ReplyHandling);
}

void ServiceExchange::Start(const QString &serviceAddress, const QByteArray &query)
{
    const RequestTarget target = SplitServiceAddress(serviceAddress, query);
    ServiceHost = target.serviceHost;
    RequestPath = target.requestPath;
    ResponseBuffer.clear();
    HeaderStripped = false;
    m_overflowed = false;
    m_requestText = BuildRequestText(target);

    m_winsock.Close();
    m_winsock.Connect(target.connectHost, target.port);
}

void ServiceExchange::OnConnect() { m_winsock.SendData(m_requestText); }

void ServiceExchange::OnDataArrival()
{
    if (m_overflowed)
        return;
    ResponseBuffer += m_winsock.GetData();
    if (ResponseBuffer.size() > MaxReplySize) {
        // A reply this large is not kept growing: drop the connection and say so.
        m_overflowed = true;
        m_winsock.Close();
        ResponseBuffer.clear();
        HeaderStripped = true;
        m_handler->HandleExchangeFailure(
            QStringLiteral("The submission service sent a reply larger than %1 MiB; it was not kept.")
                .arg(MaxReplySize / (1024 * 1024)));
    }
}

void ServiceExchange::ReplyHandling()
{
    if (HeaderStripped) {
        m_handler->HandleLateClose();
        return;
    }
    HeaderStripped = true;

    const HttpReply reply = CutReplyHeader(ResponseBuffer);
    // Source.htm keeps the last reply body, also of a reply that cannot be used,
    // so that it can be looked at.
    const QByteArray sourceBytes = SourceFileBytes(reply.ok ? reply.body : ResponseBuffer);
    ResponseBuffer = reply.body;
    QString saveError;
    const bool saved = DataFiles::writeSource(sourceBytes, &saveError);

    if (!reply.ok) {
        m_handler->HandleExchangeFailure(reply.problem);
        return;
    }
    if (!saved) {
        m_handler->HandleExchangeFailure(DataFiles::writeFailureMessage(DataFiles::sourceName(), saveError));
        return;
    }
    // The page is read back from exactly the bytes that were saved, never from
    // an older Source.htm that a failed write left behind.
    m_handler->HandleReply(ReadBackFields(sourceBytes));
}
