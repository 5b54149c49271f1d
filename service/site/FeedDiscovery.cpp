/*
 * Reads a site's home page and picks out the RSS and Atom feeds its link tags name. start()
 * fetches the page, answered() scans the body with FindFeeds and keeps what FeedOnSite accepts,
 * checkHosts() has each distinct host checked, and finish() emits finished() once, with the result
 * gathered in m_outcome. The scan builds no document tree: it goes from one '<' to the next and
 * passes over comments and the contents of scripts and styles.
 */
#include "FeedDiscovery.h"

#include <QHash>
#include <QSet>

#include <memory>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The position of needle (lower case) in text from `from` on, without regard
// to ASCII case; -1 when absent.
qsizetype FindNoCase(const QByteArray &text, const QByteArray &needle, qsizetype from)
{
    // Negative when the needle is longer than the text: the loop then never runs and -1 comes
    // back.
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = from; i <= last; ++i) {
        qsizetype k = 0;
        while (k < needle.size() && char(QChar::toLower(ushort(uchar(text.at(i + k))))) == needle.at(k))
            ++k;
        if (k == needle.size())
            return i;
    }
    return -1;
}

// Character references in an attribute value: the named ones a URL may carry
// and numeric ones.
QString DecodeEntities(const QByteArray &raw)
{
    const QString text = QString::fromUtf8(raw);
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QHash<QString, QString> named = {
        {QStringLiteral("amp"), QStringLiteral("&")},  {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},   {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},
    };
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A reference is at most ten characters up to its ";": the search
        // goes no further, so that a value of many "&" stays linear.
        const qsizetype near = text.at(i) == QLatin1Char('&') ? QStringView(text).mid(i, 11).indexOf(QLatin1Char(';'))
                                                              : -1;
        // near counts from the '&', so i is added. In "a&amp;b" the '&' is at 1 and near is 4,
        // which puts the ';' at 5 and makes the name the three characters between, "amp".
        const qsizetype semicolon = near < 0 ? -1 : i + near;
        if (semicolon < 0) {
            out += text.at(i);
            continue;
        }
        const QString name = text.mid(i + 1, semicolon - i - 1);
        QString replacement;
        if (named.contains(name.toLower())) {
            replacement = named.value(name.toLower());
        } else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF) {
                const char32_t character = char32_t(code);
                replacement = QString::fromUcs4(&character, 1);
            }
        }
        // An unknown or invalid reference is kept as written: only its '&' is copied here, and the
        // rest follows as ordinary characters in the next rounds.
        if (replacement.isEmpty()) {
            out += text.at(i);
            continue;
        }
        out += replacement;
        // Goes on after the ';', so the replacement is not decoded again: "&amp;lt;" becomes
        // "&lt;", not "<".
        i = semicolon;
    }
    return out;
}

// One tag as ReadTag found it. Attribute values are the page's raw bytes; whoever uses one as an
// address must run it through DecodeEntities first.
struct Tag
{
    QByteArray name;                          // lower case
    QHash<QByteArray, QByteArray> attributes; // lower-case names; the first of each name wins
    qsizetype end = 0;                        // just past the '>'
    bool complete = false;                    // the '>' came (a page cut short may end inside a tag)
};

// Reads the tag that starts at html[at] == '<'. Quoted values may hold '>'.
Tag ReadTag(const QByteArray &html, qsizetype at)
{
    Tag tag;
    qsizetype i = at + 1;
    const qsizetype n = html.size();
    while (i < n && (IsLetter(html.at(i)) || (html.at(i) >= '0' && html.at(i) <= '9')))
        tag.name += char(QChar::toLower(ushort(uchar(html.at(i++)))));
    // One attribute per round. Each round consumes at least one byte, since a stray '=' without a
    // name is taken by the value branch below, so the loop ends on any input.
    while (i < n) {
        while (i < n && (IsSpace(html.at(i)) || html.at(i) == '/'))
            ++i;
        if (i >= n)
            break;
        if (html.at(i) == '>') {
            ++i;
            tag.complete = true;
            break;
        }
        QByteArray name;
        while (i < n && !IsSpace(html.at(i)) && html.at(i) != '=' && html.at(i) != '>' && html.at(i) != '/')
            name += char(QChar::toLower(ushort(uchar(html.at(i++)))));
        while (i < n && IsSpace(html.at(i)))
            ++i;
        QByteArray value;
        // An attribute without '=' is stored with an empty value.
        if (i < n && html.at(i) == '=') {
            ++i;
            while (i < n && IsSpace(html.at(i)))
                ++i;
            if (i < n && (html.at(i) == '"' || html.at(i) == '\'')) {
                const char quote = html.at(i++);
                const qsizetype close = html.indexOf(quote, i);
                // A quote that is never closed takes the rest of the page. The outer loop then
                // ends without a '>', complete stays false, and FindFeeds stops there.
                const qsizetype stop = close < 0 ? n : close;
                value = html.mid(i, stop - i);
                i = close < 0 ? n : close + 1;
            } else {
                // A '/' ends a name but not an unquoted value, so href=/feed.xml is read whole.
                while (i < n && !IsSpace(html.at(i)) && html.at(i) != '>')
                    value += html.at(i++);
            }
        }
        if (!name.isEmpty() && !tag.attributes.contains(name))
            tag.attributes.insert(name, value);
    }
    tag.end = i;
    return tag;
}

bool IsFeedType(const QByteArray &type)
{
    // Parameters are dropped before comparing: "Application/RSS+XML; charset=utf-8" counts as a
    // feed, a missing type does not.
    QByteArray t = type.trimmed().toLower();
    const qsizetype semicolon = t.indexOf(';');
    if (semicolon >= 0)
        t = t.left(semicolon).trimmed();
    return t == "application/rss+xml" || t == "application/atom+xml";
}

bool HasToken(const QByteArray &list, const QByteArray &token)
{
    // simplified() turns line breaks and runs of spaces into single spaces, so the split gives
    // whole words; "alternate" is not found inside a longer word.
    const QList<QByteArray> parts = list.simplified().toLower().split(' ');
    return parts.contains(token);
}

// An absolute http or https address without user information, as a hub takes it.
bool IsPublishable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty() && url.userInfo().isEmpty() && url.toEncoded().size() <= 2048;
}

QString BareHost(const QUrl &url)
{
    QString host = url.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

} // namespace

// The addresses come back absolute, encoded, without fragment or duplicates, in page order.
// Finding none gives an empty list, not an error.
QStringList FindFeeds(const QByteArray &html, const QUrl &pageUrl, int maxFeeds)
{
    QStringList feeds;
    QUrl base = pageUrl;
    bool baseSeen = false;
    qsizetype i = 0;
    const qsizetype n = html.size();
    while (i < n && feeds.size() < maxFeeds) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0)
            break;
        if (html.mid(lt, 4) == "<!--") {
            const qsizetype close = html.indexOf("-->", lt + 4);
            i = close < 0 ? n : close + 3;
            continue;
        }
        // End tags, a doctype and a lone '<' are stepped over by one byte.
        if (lt + 1 >= n || !IsLetter(html.at(lt + 1))) {
            i = lt + 1;
            continue;
        }
        const Tag tag = ReadTag(html, lt);
        i = qMax(tag.end, lt + 1);
        // The page ended inside this tag, so its last value may be cut short and must not be used.
        if (!tag.complete)
            break;
        if (tag.name == "script" || tag.name == "style") {
            // Script text may hold "<link" inside a string, so nothing is read as a tag before the
            // end tag. Without an end tag the rest of the page is skipped.
            const qsizetype close = FindNoCase(html, "</" + tag.name, i);
            i = close < 0 ? n : close + 2;
            continue;
        }
        if (tag.name == "base" && !baseSeen && tag.attributes.contains("href")) {
            // The first base with an href settles the matter even when its address is unusable;
            // pageUrl then stays the base.
            baseSeen = true;
            const QUrl resolved = pageUrl.resolved(QUrl(DecodeEntities(tag.attributes.value("href")).trimmed()));
            if (IsPublishable(resolved))
                base = resolved;
            continue;
        }
        if (tag.name != "link" || !HasToken(tag.attributes.value("rel"), "alternate")
            || !IsFeedType(tag.attributes.value("type")))
            continue;
        const QString href = DecodeEntities(tag.attributes.value("href")).trimmed();
        // An empty href would resolve to the base address itself, which is no feed link.
        if (href.isEmpty())
            continue;
        QUrl feed = base.resolved(QUrl(href));
        // Removed before the duplicate check, so that "/feed" and "/feed#top" count once.
        feed.setFragment(QString());
        if (!IsPublishable(feed))
            continue;
        const QString text = feed.toString(QUrl::FullyEncoded);
        if (!feeds.contains(text))
            feeds.append(text);
    }
    return feeds;
}

bool FeedOnSite(const QUrl &site, const QUrl &feed, const QList<int> &allowedPorts)
{
    const QString scheme = feed.scheme().toLower();
    if (!feed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || !feed.userInfo().isEmpty() || feed.host().isEmpty())
        return false;
    // An address without a port counts with its scheme's default, so an https feed passes only
    // when 443 is in the list.
    if (!allowedPorts.contains(feed.port(scheme == QLatin1String("https") ? 443 : 80)))
        return false;
    return BareHost(site) == BareHost(feed);
}

FeedDiscovery::FeedDiscovery(SiteFetcher &site, QObject *parent)
    : QObject(parent)
    , m_site(site)
{
}

FeedDiscovery::~FeedDiscovery()
{
    // The fetch's callback holds this object, so a read still under way is cancelled. m_site is a
    // reference and must outlive this object.
    if (m_ticket)
        m_site.cancel(m_ticket);
}

void FeedDiscovery::start(const QUrl &homePage, int timeoutMs)
{
    m_home = homePage;
    m_outcome.pageUrl = homePage;
    SiteFetchOptions options;
    // 262144 bytes. A longer page is reported as TooLarge, which answered() still accepts.
    options.maxBytes = 256 * 1024;
    options.timeoutMs = timeoutMs;
    m_ticket = m_site.fetch(homePage, options, [this](const SiteAnswer &answer) {
        // The read is over: cleared first, so that the destructor does not cancel a ticket already
        // used up.
        m_ticket = 0;
        answered(answer);
    });
}

void FeedDiscovery::answered(const SiteAnswer &answer)
{
    // Relative links are resolved against this address, but feeds are compared with m_home, the
    // address that was asked for.
    m_outcome.pageUrl = answer.finalUrl;
    // A page longer than the limit is read as far as it came: feed links
    // stand in its head.
    const bool read = (answer.problem == SiteProblem::None || answer.problem == SiteProblem::TooLarge)
        && answer.httpStatus >= 200 && answer.httpStatus < 300;
    if (!read) {
        if (answer.problem != SiteProblem::None && answer.problem != SiteProblem::TooLarge)
            finish(OwnerReason(answer.problem));
        else
            finish(QStringLiteral("the home page answered HTTP %1").arg(answer.httpStatus));
        return;
    }
    m_outcome.pageRead = true;
    // More are looked at than are published: those off the site do not take
    // the places of those on it.
    const QStringList named = FindFeeds(answer.body, answer.finalUrl, 4 * MaxFeedsPerSite);
    QStringList onSite;
    for (const QString &feed : named) {
        // Feeds on the site beyond MaxFeedsPerSite are neither kept nor counted as off the site.
        if (onSite.size() < MaxFeedsPerSite && FeedOnSite(m_home, QUrl(feed), m_site.settings().allowedPorts))
            onSite.append(feed);
        else if (!FeedOnSite(m_home, QUrl(feed), m_site.settings().allowedPorts))
            ++m_outcome.feedsOffSite;
    }
    checkHosts(onSite);
}

void FeedDiscovery::checkHosts(const QStringList &feeds)
{
    // The page was read from the site's own host, whose addresses were just
    // checked; its twin is checked as a read would check it.
    QStringList hosts;
    for (const QString &feed : feeds) {
        const QString host = QUrl(feed).host().toLower();
        if (!hosts.contains(host))
            hosts.append(host);
    }
    // With no host to check no callback would ever run, so the end must be reported here.
    if (hosts.isEmpty()) {
        finish();
        return;
    }
    // Shared by the callbacks of all hosts and freed with the last of them.
    struct Pending
    {
        QStringList feeds;
        QSet<QString> refused;
        int waiting = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->feeds = feeds;
    // Set in full before the first check, so that an early answer cannot bring the count to zero
    // while hosts are still to be asked.
    pending->waiting = int(hosts.size());
    for (const QString &host : std::as_const(hosts)) {
        m_site.checkHost(host, this, [this, pending, host](SiteProblem problem, const QString &) {
            if (problem != SiteProblem::None)
                pending->refused.insert(host);
            if (--pending->waiting > 0)
                return;
            // Only the last answer sorts the feeds, which keeps them in page order whichever host
            // answers first. A refused host takes all its feeds with it, the other host's stay.
            for (const QString &feed : std::as_const(pending->feeds)) {
                if (pending->refused.contains(QUrl(feed).host().toLower()))
                    ++m_outcome.feedsOffSite;
                else
                    m_outcome.feeds.append(feed);
            }
            finish();
        });
    }
}

void FeedDiscovery::finish(const QString &problem)
{
    // Later calls change nothing: the first result stands and finished() is emitted once.
    if (m_done)
        return;
    m_done = true;
    m_outcome.problem = problem;
    // Emitted last, when m_outcome is complete for whoever reads it in a slot.
    Q_EMIT finished();
}
