#include "service_client/ServiceExchange.h"

#include "service_client/Reply.h"
#include "shared/DataFolder.h"
#include "shared/TextFile.h"

namespace {
// A reply whose body is shorter than its own Content-Length was cut off on the
// way (for example by a reset in the middle of the reply).
bool BodyCutShort(const QByteArray &response, const HttpReply &reply)
{
    const qsizetype headerEnd = response.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = response.left(headerEnd).split('\n');
    qlonglong length = -1;
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "transfer-encoding")
            return false; // a chunked body carries its own end
        if (name == "content-length") {
            bool ok = false;
            length = line.mid(colon + 1).trimmed().toLongLong(&ok);
            if (!ok)
                length = -1;
        }
    }
    return length > reply.body.size();
}
} // namespace

ServiceExchange::ServiceExchange(ReplyHandler *handler, QObject *parent)
    : QObject(parent)
    , m_handler(handler)
{
    connect(&m_winsock, &Winsock::ConnectEvent, this, &ServiceExchange::OnConnect);
    connect(&m_winsock, &Winsock::DataArrival, this, &ServiceExchange::OnDataArrival);
    connect(&m_winsock, &Winsock::CloseEvent, this, &ServiceExchange::ReplyHandling);
}

void ServiceExchange::Start(const QString &kind, const QString &serviceAddress, const QByteArray &query)
{
    const RequestTarget target = SplitServiceAddress(serviceAddress, query);
    OperationKind = kind;
    ServiceHost = target.serviceHost;
    RequestPath = target.requestPath;
    ResponseBuffer.clear();
    HeaderStripped = false;
    m_overflowed = false;
    m_requestText = BuildRequestText(target);

    m_winsock.Close();
    m_winsock.setLocalPort(0);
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
                .arg(MaxReplySize / (1024 * 1024)),
            false);
    }
}

void ServiceExchange::ReplyHandling()
{
    if (HeaderStripped) {
        m_handler->HandleLateClose();
        return;
    }
    HeaderStripped = true;

    HttpReply reply = CutReplyHeader(ResponseBuffer);
    if (reply.ok && BodyCutShort(ResponseBuffer, reply)) {
        reply.ok = false;
        reply.problem = QStringLiteral("The submission service's reply was cut off before its end: %1")
                            .arg(QString::fromLatin1(reply.statusLine));
    }
    // Source.htm keeps the last reply body, also of a reply that cannot be used,
    // so that it can be looked at.
    const QByteArray sourceBytes = SourceFileBytes(reply.ok ? reply.body : ResponseBuffer);
    ResponseBuffer = reply.body;
    const bool saved = TextFile::writeAtomically(DataFolder::file(QStringLiteral("Source.htm")), sourceBytes);

    if (!reply.ok) {
        m_handler->HandleExchangeFailure(reply.problem, false);
        return;
    }
    if (!saved) {
        m_handler->HandleExchangeFailure(QString(), true);
        return;
    }
    // The page is read back from exactly the bytes that were saved, never from
    // an older Source.htm that a failed write left behind.
    m_handler->HandleReply(OperationKind, ReadBackFields(sourceBytes));
}
