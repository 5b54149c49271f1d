#include "service_client/SubmissionRun.h"

#include "wire/WireContract.h"

#include "service_client/Request.h"
#include "shared/TextRules.h"

#include <QByteArrayMatcher>

QString NoAddressMessage() { return QStringLiteral("You must enter a web site URL Address to submit"); }

QString NoEmailMessage()
{
    return QStringLiteral("You must enter an email address to be used as web site contact.");
}

QString NoEngineMessage()
{
    return QStringLiteral("You must select at least 1 search engine to submit to");
}

QString CleanSubmitAddress(const QString &text)
{
    QString address = text;
    address.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    return TrimBlanks(address);
}

QString CleanSubmitEmail(const QString &text) { return TrimBlanks(text); }

SubmitRefusal CheckSubmitInputs(const QString &cleanAddress, const QString &cleanEmail, int selectedCount)
{
    if (cleanAddress.isEmpty())
        return SubmitRefusal::NoAddress;
    if (cleanEmail.isEmpty())
        return SubmitRefusal::NoEmail;
    if (selectedCount < 1)
        return SubmitRefusal::NoEngine;
    return SubmitRefusal::None;
}

QList<QByteArray> ParseSubmissionReply(const QByteArray &replyPage, const QStringList &captions)
{
    // The page is lower-cased once (ASCII letters only); each key, lower-cased
    // the same way, is then a plain search in it.
    const QByteArray lowerPage = replyPage.toLower();
    QList<QByteArray> statuses;
    statuses.reserve(captions.size());
    for (const QString &caption : captions) {
        const QByteArray key = Wire::StatusKey(WireName(caption).toUtf8()).toLower();
        const qsizetype found = QByteArrayMatcher(key).indexIn(lowerPage);
        if (found < 0) {
            statuses.append(QByteArray());
            continue;
        }
        const qsizetype start = found + Wire::StatusOffset(key.size());
        statuses.append(start < replyPage.size() ? replyPage.mid(start, Wire::StatusLength) : QByteArray());
    }
    return statuses;
}

QByteArray ResultsFileBytes(const QStringList &captions, const QList<QByteArray> &statuses)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < captions.size(); ++i) {
        bytes += captions.at(i).toUtf8();
        bytes += "\r\n";
        // A line break taken from the reply would split the status over two
        // lines and shift every later pair of the file; it is written as a blank.
        QByteArray status = statuses.value(i);
        status.replace('\r', ' ').replace('\n', ' ');
        bytes += status;
        bytes += "\r\n";
    }
    bytes += "\r\n";
    return bytes;
}
