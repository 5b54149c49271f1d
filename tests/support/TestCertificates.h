#pragma once

// A throw-away certificate authority and a server certificate it signed,
// made afresh by the openssl program in a temporary folder: the server
// certificate names only the address 127.0.0.1, so that a connection to
// "localhost" meets a certificate for another host.
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct TestCertificates
{
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
    QString problem; // why they could not be made; empty when they were

    // The server's side of the handshake: its certificate and key, no client certificate asked for.
    QSslConfiguration serverConfiguration() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(server);
        configuration.setPrivateKey(serverKey);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        return configuration;
    }
};

inline TestCertificates MakeTestCertificates()
{
    TestCertificates made;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) {
        made.problem = QStringLiteral("the openssl program is not installed (Debian package openssl)");
        return made;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        made.problem = QStringLiteral("no temporary folder");
        return made;
    }
    const auto file = [&dir](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto run = [&](const QStringList &arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(openssl, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            made.problem = QStringLiteral("openssl %1 failed: %2")
                               .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()));
            return false;
        }
        return true;
    };
    const QStringList ecKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile extensions(file("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
            < 0) {
        made.problem = QStringLiteral("cannot write %1").arg(extensions.fileName());
        return made;
    }
    extensions.close();
    const bool ok = run(QStringList {QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                        + QStringList {QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                       QStringLiteral("/CN=Quillomat throw-away test authority"),
                                       QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                       QStringLiteral("-addext"),
                                       QStringLiteral("keyUsage=critical,keyCertSign,cRLSign"),
                                       QStringLiteral("-keyout"), file("ca.key"), QStringLiteral("-out"),
                                       file("ca.crt")})
        && run(QStringList {QStringLiteral("req")} + ecKey
               + QStringList {QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-keyout"),
                              file("server.key"), QStringLiteral("-out"), file("server.csr")})
        && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), file("server.csr"),
                QStringLiteral("-CA"), file("ca.crt"), QStringLiteral("-CAkey"), file("ca.key"),
                QStringLiteral("-set_serial"), QStringLiteral("1"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-extfile"), file("server.ext"), QStringLiteral("-out"), file("server.crt")});
    if (!ok)
        return made;

    const auto read = [&](const char *name) {
        QFile in(file(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    made.authority = QSslCertificate(read("ca.crt"), QSsl::Pem);
    made.server = QSslCertificate(read("server.crt"), QSsl::Pem);
    made.serverKey = QSslKey(read("server.key"), QSsl::Ec, QSsl::Pem);
    if (made.authority.isNull() || made.server.isNull() || made.serverKey.isNull())
        made.problem = QStringLiteral("the certificates openssl made could not be read");
    return made;
}
