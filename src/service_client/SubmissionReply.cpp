#include "service_client/SubmissionReply.h"

#include "service_client/ProfileUpdate.h"
#include "service_client/Request.h"
#include "shared/TextFile.h"
#include "shared/TextRules.h"
#include "wire/MarkerReader.h"
#include "wire/PageList.h"
#include "wire/TextCoding.h"
#include "wire/WireContract.h"

#include <QByteArrayMatcher>
#include <QUrl>

#include <optional>
#include <utility>

// ---- Every engine's status ---------------------------------------------------

namespace {

// Up to StatusLength characters of the page from byte start on, as UTF-8:
// a UTF-8 page gives whole characters, a Windows-1252 page one character per byte.
QByteArray StatusAt(const QByteArray &page, qsizetype start, bool utf8Page)
{
    if (!utf8Page)
        return TextFile::FromWindows1252(
                   QByteArrayView(page).sliced(start).first(qMin(Wire::StatusLength, page.size() - start)))
            .toUtf8();
    qsizetype end = start;
    for (qsizetype characters = 0; characters < Wire::StatusLength && end < page.size(); ++characters) {
        ++end;
        while (end < page.size() && (static_cast<unsigned char>(page.at(end)) & 0xC0) == 0x80)
            ++end;
    }
    const QByteArray status = page.mid(start, end - start);
    if (TextFile::IsUtf8(status))
        return status;
    // A position inside a character gives no valid text; what is left is kept
    // readable, and still no longer than a status.
    QList<uint> characters = QString::fromUtf8(status).toUcs4();
    characters.resize(qMin<qsizetype>(characters.size(), Wire::StatusLength));
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(characters.constData()), characters.size()).toUtf8();
}

QList<QByteArray> ReadStatuses(const Wire::MarkerReader &reader, const QStringList &captions)
{
    // The page is read as UTF-8 when it is valid UTF-8 and as Windows-1252
    // otherwise; each key is looked for in the page's own coding. The page is
    // lower-cased once (ASCII letters only); each key, lower-cased the same
    // way, is then a plain search in it.
    const QByteArray &replyPage = reader.page();
    const bool utf8Page = TextFile::IsUtf8(replyPage);
    const QByteArray &lowerPage = reader.lowerPage();
    QList<QByteArray> statuses;
    statuses.reserve(captions.size());
    for (const QString &caption : captions) {
        const QString wireName = WireName(caption);
        const std::optional<QByteArray> pageName = utf8Page ? std::optional<QByteArray>(wireName.toUtf8())
                                                            : TextFile::ToWindows1252(wireName);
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

} // namespace

QList<QByteArray> ParseSubmissionReply(const QByteArray &replyPage, const QStringList &captions)
{
    return ReadStatuses(Wire::MarkerReader(replyPage), captions);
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

QList<EngineOutcome> OutcomesFromResults(const QStringList &resultsLines, const QList<EngineSlot> &slots)
{
    QList<EngineOutcome> outcomes;
    qsizetype next = 0;
    while (next + 2 < resultsLines.size()) {
        const qsizetype slot = next / 2;
        outcomes.append(
            {resultsLines.at(next), resultsLines.at(next + 1), slot < slots.size() && slots.at(slot).isSelected()});
        next += 2;
    }
    return outcomes;
}

// ---- The site's key ----------------------------------------------------------

namespace {

bool IsKeyText(const QString &text)
{
    if (text.size() < 8 || text.size() > 128)
        return false;
    for (const QChar c : text) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || c == QLatin1Char('-');
        if (!ok)
            return false;
    }
    return true;
}

// The site as it was sent: "http://" + cleanAddress, read as the service
// reads it ("http://https://host" is "https://host"). Invalid when it is no
// http or https address with a host.
QUrl SubmittedSite(const QString &cleanAddress)
{
    QString sent = QStringLiteral("http://") + cleanAddress;
    for (const QLatin1String typed : {QLatin1String("http://"), QLatin1String("https://")}) {
        if (StartsWithIgnoringAsciiCase(cleanAddress, typed)) {
            sent = typed + cleanAddress.mid(typed.size());
            break;
        }
    }
    const QUrl site(sent, QUrl::StrictMode);
    const QString scheme = site.scheme().toLower();
    if (!site.isValid() || site.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QUrl();
    return site;
}

int EffectivePort(const QUrl &url) { return url.port(url.scheme().toLower() == QLatin1String("https") ? 443 : 80); }

QString AceHost(const QUrl &url) { return QString::fromLatin1(QUrl::toAce(url.host())).toLower(); }

// The site's root: scheme, host and port as sent.
QString SiteRoot(const QUrl &site)
{
    return site.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// True when address is the file at the root of the submitted site: the same
// scheme, host and port, the path "/" + fileName, nothing more.
bool IsRootFileOf(const QString &address, const QUrl &site, const QString &fileName)
{
    if (!site.isValid() || !IsWebAddress(address))
        return false;
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme().toLower() == site.scheme().toLower() && url.userInfo().isEmpty()
        && AceHost(url) == AceHost(site) && EffectivePort(url) == EffectivePort(site)
        && url.path(QUrl::FullyEncoded) == QLatin1Char('/') + fileName && !url.hasQuery() && !url.hasFragment();
}

// A key marker's value as text (UTF-8); empty when the marker is missing or not closed.
QString KeyMarkerText(const Wire::MarkerReader &reader, QByteArrayView marker)
{
    const std::optional<QByteArrayView> value = reader.value(marker);
    return value ? QString::fromUtf8(*value) : QString();
}

SiteKeyInfo ReadSiteKey(const Wire::MarkerReader &reader, const QString &cleanAddress)
{
    SiteKeyInfo info;
    info.key = KeyMarkerText(reader, Wire::KeyMarker);
    if (!IsKeyText(info.key))
        return {};
    // The owner is told to create the file the page names, where it says: a
    // page that names any other file, or a place off the submitted site, gets
    // no key box at all.
    info.fileName = info.key + QStringLiteral(".txt");
    if (reader.contains(Wire::KeyFileMarker) && KeyMarkerText(reader, Wire::KeyFileMarker) != info.fileName)
        return {};
    const QUrl site = SubmittedSite(cleanAddress);
    if (reader.contains(Wire::KeyAddressMarker)
        && !IsRootFileOf(KeyMarkerText(reader, Wire::KeyAddressMarker), site, info.fileName))
        return {};
    // The address shown is made here from the site, never copied from the page.
    if (site.isValid())
        info.address = SiteRoot(site) + QLatin1Char('/') + info.fileName;
    return info;
}

} // namespace

SiteKeyInfo ParseSiteKey(const QByteArray &replyPage, const QString &cleanAddress)
{
    return ReadSiteKey(Wire::MarkerReader(replyPage), cleanAddress);
}

// ---- The site's pages --------------------------------------------------------

namespace {

// A count of the page markers: a whole number from 0, written without a sign.
bool ReadCount(const QByteArray &value, qint64 *into)
{
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number < 0 || value.startsWith('+'))
        return false;
    *into = number;
    return true;
}

// The fields "name=value" of a page marker, the blanks around each trimmed.
QList<std::pair<QByteArray, QByteArray>> MarkerFields(QByteArrayView marker)
{
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (const QByteArray &field : marker.toByteArray().split(';')) {
        const qsizetype eq = field.indexOf('=');
        if (eq > 0)
            fields.append({field.left(eq).trimmed(), field.mid(eq + 1).trimmed()});
    }
    return fields;
}

ChecksSinceInfo ReadChecksSince(const Wire::MarkerReader &reader)
{
    ChecksSinceInfo since;
    const std::optional<QByteArrayView> marker = reader.value(Wire::SinceMarker);
    if (!marker)
        return {};
    const std::pair<const char *, qint64 *> numbers[] = {
        {"checked", &since.checked},     {"announced", &since.announced}, {"moved", &since.moved},
        {"removed", &since.removed},     {"unchanged", &since.unchanged}, {"noindex", &since.noindex},
        {"canonical", &since.canonical}, {"failed", &since.failed},
    };
    for (const auto &[name, value] : MarkerFields(*marker)) {
        if (name == "from") {
            // As the service writes it: "yyyy-MM-dd HH:mm:ss UTC", read in
            // its parts (never as a local time).
            const QString text = Wire::DecodeMarkerValue(value);
            const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
            const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
            if (text.size() != 23 || text.at(10) != QLatin1Char(' ') || !text.endsWith(QLatin1String(" UTC"))
                || !date.isValid() || !time.isValid())
                return {};
            since.from = QDateTime(date, time, Qt::UTC);
            continue;
        }
        for (const auto &[key, target] : numbers) {
            if (name == key && !ReadCount(value, target))
                return {};
        }
    }
    if (!since.from.isValid() || since.checked == 0)
        return {};
    since.present = true;
    return since;
}

SitePagesInfo ReadSitePages(const Wire::MarkerReader &reader)
{
    SitePagesInfo info;
    const std::optional<QByteArrayView> counts = reader.value(Wire::PagesMarker);
    if (!counts)
        return info;
    const std::pair<const char *, qint64 *> numbers[] = {
        {"found", &info.found},
        {"due", &info.due},
        {"sent", &info.sent},
        {"unchanged", &info.unchanged},
        {"dropped", &info.dropped},
        {"waiting", &info.waiting},
        {"neversent", &info.neverSent},
        {"blocked", &info.blocked},
        {"checked", &info.checked},
        {"checkwaiting", &info.checkWaiting},
        {"checkfailed", &info.checkFailed},
        {"noindex", &info.noindex},
        {"canonical", &info.canonical},
        {"moved", &info.moved},
        {"removed", &info.removed},
        {"live", &info.live},
    };
    for (const auto &[name, value] : MarkerFields(*counts)) {
        if (name == "reason") {
            info.droppedReason = Wire::DecodeMarkerValue(value);
        } else if (name == "retry") {
            info.retryAfter = Wire::DecodeMarkerValue(value);
        } else if (name == "nositemap") {
            info.noSitemap = value == "1";
        } else {
            for (const auto &[key, target] : numbers) {
                if (name == key && !ReadCount(value, target))
                    return {};
            }
        }
    }
    for (const QByteArrayView value : reader.values(Wire::SitemapProblemMarker, Wire::MaxSitemapProblemMarkers))
        info.problemFiles.append(Wire::DecodeMarkerValue(value));
    if (const std::optional<QByteArrayView> key = reader.value(Wire::KeyProblemMarker))
        info.keyProblem = Wire::DecodeMarkerValue(*key);
    info.since = ReadChecksSince(reader);
    info.present = true;
    return info;
}

} // namespace

SitePagesInfo ParseSitePages(const QByteArray &replyPage) { return ReadSitePages(Wire::MarkerReader(replyPage)); }

// ---- The reply as a whole ------------------------------------------------------

SubmissionReply ReadSubmissionReply(const QByteArray &replyPage, const QList<EngineSlot> &slots,
                                    const QString &cleanAddress)
{
    const Wire::MarkerReader reader(replyPage);
    QStringList captions;
    captions.reserve(slots.size());
    for (const EngineSlot &slot : slots)
        captions.append(slot.caption);
    SubmissionReply reply;
    reply.resultsFile = ResultsFileBytes(captions, ReadStatuses(reader, captions));
    reply.outcomes = OutcomesFromResults(TextFile::SplitLines(reply.resultsFile), slots);
    reply.key = ReadSiteKey(reader, cleanAddress);
    reply.pages = ReadSitePages(reader);
    if (const std::optional<QByteArrayView> token = reader.value(Wire::PageListMarker);
        token && Wire::IsPageListToken(*token))
        reply.pageListToken = token->toByteArray();
    return reply;
}
