#pragma once

#include "service_client/Reply.h"
#include "service_client/Request.h"
#include "service_client/Winsock.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

// What becomes of a reply: the submission handling or the update handling.
// The submission session implements it; tests fill it with a recording implementation.
class ReplyHandler
{
public:
    virtual ~ReplyHandler() = default;
    // The reply's body as read back from Source.htm.
    virtual void handleReply(const QByteArray &replyPage) = 0;
    // The reply could not be used, or Source.htm could not be written; message
    // says why (for a file: its full path and the system's reason).
    virtual void handleExchangeFailure(const QString &message) = 0;
    // A further close once the reply has been handled: only the busy state ends.
    virtual void handleLateClose() = 0;
};

// One exchange at a time with the submission service: connect (through TLS
// for an https:// address), send the request, gather the reply until the
// server closes, cut the header, keep the body in Source.htm and read it back,
// then hand it over. An exchange that cannot reach the service, breaks off, or
// receives no byte within the answer limit ends as a failure whose message
// names the service's address and the cause.
class ServiceExchange : public QObject
{
    Q_OBJECT

public:
    explicit ServiceExchange(ReplyHandler *handler, QObject *parent = nullptr);

    // Drops any running exchange (without handling its reply) and starts a
    // new one to ServiceAddress + query. An address that cannot be read ends
    // the exchange as a failure at once.
    void start(const QString &serviceAddress, const QByteArray &query);

    // How long the exchange waits for the next byte (from the start, and
    // after each byte received) before it gives up: 60 seconds unless set.
    static constexpr int DefaultAnswerLimitMs = 60000;
    void setAnswerLimit(int milliseconds) { m_answerTimer.setInterval(milliseconds); }
    int answerLimit() const { return m_answerTimer.interval(); }

    // What becomes of a usable reply: by default its body is kept in
    // Source.htm, read back field by field (ReadBackFields) and handed over,
    // as for the submission and the update. A download (the page list) keeps
    // no Source.htm and hands the body over as it came.
    void setKeepsSource(bool on) { m_keepsSource = on; }
    // The largest reply that is kept, header included (MaxReplySize unless
    // set); a longer one is dropped while it arrives and the exchange fails.
    void setReplyLimit(qsizetype bytes) { m_replyLimit = bytes; }
    qsizetype replyLimit() const { return m_replyLimit; }
    // How long the whole exchange may take, however steadily bytes come;
    // 0 (unless set) for no limit beyond the answer limit.
    void setTotalLimit(int milliseconds) { m_totalLimitMs = milliseconds; }
    int totalLimit() const { return m_totalLimitMs; }

    // The fields of the running or last exchange.
    QString ServiceHost;
    QByteArray RequestPath;
    QByteArray ResponseBuffer;
    bool HeaderStripped = false;
    // The whole reply (header and body) of the last exchange whose reply
    // could not be used, such as a refusal with a status other than 2xx;
    // empty when the reply was used. A program without a window reads the
    // service's reason from it. An exchange that keeps no Source.htm keeps
    // only the status line here.
    QByteArray UnusableReply;

    Winsock &socket() { return m_winsock; }
    const Winsock &socket() const { return m_winsock; }
    // The request text of the running exchange, as sent on connect.
    QByteArray requestText() const { return m_requestText; }

private:
    void onConnect();
    void onDataArrival();
    void ReplyHandling();
    void onError();
    void onAnswerTimeout();
    void onTotalTimeout();
    void fail(const QString &message);

    ReplyHandler *m_handler;
    Winsock m_winsock;
    QByteArray m_requestText;
    bool m_overflowed = false;
    QTimer m_answerTimer;
    QTimer m_totalTimer;
    bool m_keepsSource = true;
    qsizetype m_replyLimit = MaxReplySize;
    int m_totalLimitMs = 0;
};

// The message of an exchange that could not reach the service at host (the
// Host line's value) or broke off after connecting; cause in plain words.
QString UnreachedServiceMessage(const QString &host, const QString &cause);
QString BrokenExchangeMessage(const QString &host, const QString &cause);
// The message of an exchange that received no byte for limitMs.
QString SilentServiceMessage(const QString &host, int limitMs);
// The message of an exchange whose reply took longer than limitMs in all.
QString SlowServiceMessage(const QString &host, int limitMs);
// The message of a reply larger than limit bytes.
QString OversizeReplyMessage(qsizetype limit);
// The message of a service address that cannot be read.
QString BadServiceAddressMessage(const QString &address, const QString &problem);

// The busy bar's width after one status tick: 3 pixels wider until it reaches 150.
constexpr int NextBarWidth(int width) { return width < 150 ? width + 3 : width; }
