#include "service_client/SubmissionRun.h"

#include "wire/WireContract.h"

#include "service_client/Request.h"
#include "shared/TextFile.h"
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

SubmitRefusal CheckSubmitInputs(const QString &cleanAddress, const QString &cleanEmail,
                                const QString &countCaption)
{
    if (cleanAddress.isEmpty())
        return SubmitRefusal::NoAddress;
    if (cleanEmail.isEmpty())
        return SubmitRefusal::NoEmail;
    // Only the first two characters are compared: "10 of 40 ..." passes, and so
    // does a socket status text that the status display left in the label.
    if (countCaption.startsWith(QStringLiteral("0 ")))
        return SubmitRefusal::NoEngine;
    return SubmitRefusal::None;
}

namespace {

// Up to StatusLength characters of the page from byte start on, as UTF-8:
// a UTF-8 page gives whole characters, a Windows-1252 page one character per byte.
QByteArray StatusAt(const QByteArray &page, qsizetype start, bool utf8Page)
{
    if (!utf8Page)
        return TextFile::fromWindows1252(QByteArrayView(page).sliced(start).first(
                                             qMin(Wire::StatusLength, page.size() - start)))
            .toUtf8();
    qsizetype end = start;
    for (qsizetype characters = 0; characters < Wire::StatusLength && end < page.size(); ++characters) {
        ++end;
        while (end < page.size() && (static_cast<unsigned char>(page.at(end)) & 0xC0) == 0x80)
            ++end;
    }
    const QByteArray status = page.mid(start, end - start);
    // A position inside a character gives no valid text; what is left is kept readable.
    return TextFile::isUtf8(status) ? status : QString::fromUtf8(status).toUtf8();
}

} // namespace

QList<QByteArray> ParseSubmissionReply(const QByteArray &replyPage, const QStringList &captions)
{
    // The page is read as UTF-8 when it is valid UTF-8 and as Windows-1252
    // otherwise; each key is looked for in the page's own coding. The page is
    // lower-cased once (ASCII letters only); each key, lower-cased the same
    // way, is then a plain search in it.
    const bool utf8Page = TextFile::isUtf8(replyPage);
    const QByteArray lowerPage = replyPage.toLower();
    QList<QByteArray> statuses;
    statuses.reserve(captions.size());
    for (const QString &caption : captions) {
        const QString wireName = WireName(caption);
        const std::optional<QByteArray> pageName =
            utf8Page ? std::optional<QByteArray>(wireName.toUtf8()) : TextFile::toWindows1252(wireName);
        if (!pageName) {
            // A name the page's coding cannot hold cannot be in it.
            statuses.append(QByteArray());
            continue;
        }
        const QByteArray key = Wire::StatusKey(*pageName).toLower();
        const qsizetype found = QByteArrayMatcher(key).indexIn(lowerPage);
        if (found < 0) {
            statuses.append(QByteArray());
            continue;
        }
        const qsizetype start = found + Wire::StatusOffset(key.size());
        statuses.append(start < replyPage.size() ? StatusAt(replyPage, start, utf8Page) : QByteArray());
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
