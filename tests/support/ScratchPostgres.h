#pragma once

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// The PostgreSQL that scripts/start-test-servers.sh started, by the address
// it exported; empty when it did not run (the tests skip).
inline QString TestPostgresAddress() { return qEnvironmentVariable("QUILLOMAT_TEST_POSTGRES"); }

inline const char *const NoPostgresReason =
    "no PostgreSQL to test against: QUILLOMAT_TEST_POSTGRES is not set (scripts/test.sh starts one)";

// stem followed by a random word: a name no other run uses at the same time.
inline QString RandomName(const QString &stem)
{
    return stem + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// A database of its own on a PostgreSQL server (the test server unless given)
// for one test or one benchmark run, so that runs at once do not meet;
// dropped with the object.
class ScratchPostgres
{
public:
    explicit ScratchPostgres(const QString &serverAddress = TestPostgresAddress(),
                             const QString &stem = QStringLiteral("quillomat_test_"))
    {
        const QUrl server(serverAddress);
        if (server.isEmpty())
            return;
        m_name = RandomName(stem);
        m_connection = RandomName(QStringLiteral("scratch-"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(server.host());
        db.setPort(server.port());
        db.setUserName(server.userName());
        db.setPassword(server.password());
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

// Where a test keeps the record: a SQLite file in a folder of its own, or,
// for PostgreSQL, a scratch database on the test server. A test of both
// databases makes one per row:
//
//     const RecordTarget record(postgres);
//     if (record.skip())
//         QSKIP(record.skip());
//     QVERIFY2(!record.address().isEmpty(), qPrintable(record.error()));
class RecordTarget
{
public:
    explicit RecordTarget(bool postgres)
    {
        if (!postgres) {
            m_address = m_dir.filePath(QStringLiteral("record.db"));
            return;
        }
        if (TestPostgresAddress().isEmpty()) {
            m_skip = NoPostgresReason;
            return;
        }
        m_scratch = std::make_unique<ScratchPostgres>();
        m_address = m_scratch->address();
        m_error = m_scratch->error();
    }

    // Why the test cannot run here (PostgreSQL asked for, and no test server);
    // nullptr when it can.
    const char *skip() const { return m_skip; }
    // The SQLite file or the postgresql:// address; empty when the scratch
    // database could not be made (error() says why).
    QString address() const { return m_address; }
    QString error() const { return m_error; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<ScratchPostgres> m_scratch;
    QString m_address;
    QString m_error;
    const char *m_skip = nullptr;
};
