#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>

// The PostgreSQL and Redis that scripts/start-test-servers.sh started, by
// the addresses it exported; empty when it did not run (the tests skip).
inline QString TestPostgresAddress() { return qEnvironmentVariable("QUILLOMAT_TEST_POSTGRES"); }

inline QString TestRedisAddress() { return qEnvironmentVariable("QUILLOMAT_TEST_REDIS"); }

inline const char *const NoPostgresReason =
    "no PostgreSQL to test against: QUILLOMAT_TEST_POSTGRES is not set (scripts/test.sh starts one)";
inline const char
    *const NoRedisReason = "no Redis to test against: QUILLOMAT_TEST_REDIS is not set (scripts/test.sh starts one)";

// The target of a submission of www.site.example (or the address given) to
// the named engines.
inline QByteArray SubmissionTarget(const QStringList &engines,
                                   const QString &address = QStringLiteral("http://www.site.example/"))
{
    QByteArray target = "/cgi-bin/quillo/quillomat.cgi?submit&timeout=15&email=owner@site.example"
                        "&url="
        + QUrl::toPercentEncoding(address);
    for (const QString &e : engines)
        target += '&' + e.toLatin1() + "=1";
    return target;
}

inline QString RandomName(const QString &stem)
{
    return stem + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// A database of its own on the test server for one test, so that tests
// running at once do not meet; dropped with the object.
class ScratchPostgres
{
public:
    ScratchPostgres()
    {
        const QUrl server(TestPostgresAddress());
        if (server.isEmpty())
            return;
        m_name = RandomName(QStringLiteral("quillomat_test_"));
        m_connection = RandomName(QStringLiteral("scratch-"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(server.host());
        db.setPort(server.port());
        db.setUserName(server.userName());
        db.setDatabaseName(server.path().mid(1));
        if (!db.open()) {
            m_error = db.lastError().text();
            return;
        }
        QSqlQuery create(db);
        if (!create.exec(QStringLiteral("CREATE DATABASE ") + m_name)) {
            m_error = create.lastError().text();
            return;
        }
        QUrl address = server;
        address.setPath(QLatin1Char('/') + m_name);
        m_address = address.toString();
    }
    ~ScratchPostgres()
    {
        if (m_connection.isEmpty())
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (db.isOpen() && !m_address.isEmpty()) {
                QSqlQuery drop(db);
                drop.exec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_name + QStringLiteral(" WITH (FORCE)"));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connection);
    }
    ScratchPostgres(const ScratchPostgres &) = delete;
    ScratchPostgres &operator=(const ScratchPostgres &) = delete;

    // postgresql://...: the scratch database; empty when it could not be made.
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QString m_name;
    QString m_connection;
    QString m_address;
    QString m_error;
};
