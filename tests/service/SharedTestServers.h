#pragma once

#include "support/ScratchPostgres.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

// The Redis that scripts/start-test-servers.sh started, by the address it
// exported; empty when it did not run (the tests skip). The PostgreSQL and its
// scratch databases are in support/ScratchPostgres.h.
inline QString TestRedisAddress() { return qEnvironmentVariable("QUILLOMAT_TEST_REDIS"); }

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
