#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTcpServer>

#include <optional>
#include <utility>

class QTcpSocket;

// A one-connection-at-a-time HTTP server on 127.0.0.1 for tests. It records
// the raw request and answers from a script of steps: send bytes, pause,
// close, reset, or nothing at all (the connection stays open). Given a TLS
// configuration (certificate and key), it speaks HTTP inside TLS instead.
class LoopbackServer : public QObject
{
    Q_OBJECT

public:
    struct Step
    {
        enum Kind { Send, Pause, Close, Reset } kind = Send;
        QByteArray data;
        int milliseconds = 0;
    };

    static Step send(const QByteArray &data) { return {Step::Send, data, 0}; }
    static Step pause(int milliseconds) { return {Step::Pause, {}, milliseconds}; }
    static Step close() { return {Step::Close, {}, 0}; }
    static Step reset() { return {Step::Reset, {}, 0}; }
    // The bytes in pieces of pieceSize, with a pause between pieces.
    static QList<Step> pieces(const QByteArray &data, int pieceSize, int pauseMilliseconds);
    // A complete reply: status line, Content-Length, the body; then the close.
    static QList<Step> reply(const QByteArray &body, const QByteArray &status = "200 OK");

    explicit LoopbackServer(QObject *parent = nullptr);
    ~LoopbackServer() override;

    // Listens on 127.0.0.1 at a free port, with nothing recorded yet.
    bool start();
    // Stops listening: connections to the port are refused from now on.
    void stop();
    quint16 port() const { return m_port; }
    // "127.0.0.1:<port>/cgi-bin/quillo/quillomat.cgi"
    QString serviceAddress() const;

    void setScript(const QList<Step> &steps) { m_script = steps; }
    // A request whose first line holds this text is answered with these steps
    // instead (the first such text that matches counts); others get the script.
    void setScriptFor(const QByteArray &requestLineHolds, const QList<Step> &steps)
    {
        m_routes.append({requestLineHolds, steps});
    }
    // Every connection from now on goes through TLS with this configuration.
    void setTlsConfiguration(const QSslConfiguration &configuration) { m_tls = configuration; }
    // Every request header received so far, in order (up to and including CR LF CR LF).
    QList<QByteArray> requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }

Q_SIGNALS:
    void requestReceived();

private:
    // Hands each accepted socket over as a TLS socket when TLS is configured.
    class Listener : public QTcpServer
    {
    public:
        explicit Listener(LoopbackServer &owner)
            : m_owner(owner)
        {
        }

    protected:
        void incomingConnection(qintptr descriptor) override;

    private:
        LoopbackServer &m_owner;
    };

    void onNewConnection();
    void runStep(QTcpSocket *socket, const QList<Step> &script, int index);
    QList<Step> scriptFor(const QByteArray &request) const;

    Listener m_server {*this};
    std::optional<QSslConfiguration> m_tls;
    quint16 m_port = 0;
    QList<Step> m_script;
    QList<std::pair<QByteArray, QList<Step>>> m_routes;
    QList<QByteArray> m_requests;
    int m_connections = 0;
};
