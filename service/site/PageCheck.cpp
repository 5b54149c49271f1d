/*
 * Turns one HTTP answer for a page into a verdict on whether to announce it, together with the
 * validators to carry into the next check. CheckPage drives it, taking the cheapest evidence
 * first: the status, then the robots header fields, then a scan of the HTML head, then the
 * canonical address, and last a comparison with what was kept before. PageCheckConditionalFields
 * closes the circle by turning the kept validators into the next request's fields. The scanners
 * work on views into the caller's bytes and hold no state between calls, so those bytes must
 * outlive each view; what ends up in a result is copied.
 */
#include "PageCheck.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace {

// The five characters HTML counts as whitespace; the same set is used for header fields, so both
// are trimmed alike.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Folds ASCII only and ignores the locale, so the octets of a UTF-8 sequence pass through
// unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Returns a view into text, not a copy. Text of nothing but blanks moves begin up to end and gives
// an empty view.
QByteArrayView Trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsSpace(text.at(begin)))
        ++begin;
    while (end > begin && IsSpace(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

// The size test comes first because the loop indexes b by the length of a.
bool SameLetters(QByteArrayView a, QByteArrayView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (Lower(a.at(i)) != Lower(b.at(i)))
            return false;
    }
    return true;
}

// Whether text at at starts with the lower-case word, in any case.
bool StartsWithAt(QByteArrayView text, qsizetype at, QByteArrayView word)
{
    // The size test must stay on the left: it keeps sliced() within the text when fewer octets
    // remain than the word has.
    return text.size() - at >= word.size() && SameLetters(text.sliced(at, word.size()), word);
}

// The first place of the lower-case word in text from from, in any case.
qsizetype IndexOfLetters(QByteArrayView text, QByteArrayView word, qsizetype from)
{
    if (word.isEmpty())
        return from;
    // This octet is compared unfolded with folded text, so a word given with an upper-case first
    // letter would find nothing.
    const char first = word.at(0);
    // The bound keeps a whole word's length ahead of i, so a from past the end gives -1 instead of
    // reading outside the text.
    for (qsizetype i = from; i + word.size() <= text.size(); ++i) {
        if (Lower(text.at(i)) == first && SameLetters(text.sliced(i, word.size()), word))
            return i;
    }
    return -1;
}

// Decides whether a server's value may be sent back inside a request field. A CR or LF in it would
// end the field early, so control octets are refused, tab excepted; octets from 0x80 up pass.
bool ValidatorFits(QByteArrayView value)
{
    if (value.isEmpty() || value.size() > PageValidatorMaxBytes)
        return false;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// Gives the first field of that name. An absent field and a blank one both come back empty, so
// callers cannot tell them apart; fields that may repeat are looped over in CheckPage instead.
QByteArray FieldValue(const PageCheckAnswer &answer, QByteArrayView name)
{
    for (const auto &field : answer.fields) {
        if (SameLetters(field.first, name))
            return Trimmed(field.second).toByteArray();
    }
    return {};
}

// The directives of a robots list ("noindex, nofollow") include noindex or none.
bool DirectivesSayNoindex(QByteArrayView directive)
{
    // The whole trimmed word is compared, so a longer directive that merely contains "noindex"
    // does not count.
    const QByteArrayView word = Trimmed(directive);
    return SameLetters(word, "noindex") || SameLetters(word, "none");
}

// Tells a name standing before a colon from other text: one space or other sign inside it and the
// colon is not taken for an agent prefix.
bool IsAgentToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// A value of a robots <meta> or X-Robots-Tag directive that carries its
// own ":" ("max-snippet: 20"), rather than naming an agent before it.
bool IsValuedDirective(QByteArrayView name)
{
    for (const char *known : {"unavailable_after", "max-snippet", "max-image-preview", "max-video-preview"}) {
        if (SameLetters(name, QByteArrayView(known)))
            return true;
    }
    return false;
}

void AppendUtf8(QByteArray &out, uint code)
{
    // Zero, surrogates and numbers past the Unicode range become U+FFFD, so that a numeric
    // reference cannot put a NUL or malformed UTF-8 into the value.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out.append(char(code));
    } else if (code < 0x800) {
        // Two octets: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out.append(char(0xC0 | (code >> 6)));
        out.append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        // Three octets: 0x20AC gives E2, 82, AC.
        out.append(char(0xE0 | (code >> 12)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    } else {
        out.append(char(0xF0 | (code >> 18)));
        out.append(char(0x80 | ((code >> 12) & 0x3F)));
        out.append(char(0x80 | ((code >> 6) & 0x3F)));
        out.append(char(0x80 | (code & 0x3F)));
    }
}

// An attribute value with its character references decoded: the numeric
// ones and the few named ones an address or a robots list holds.
QByteArray DecodedEntities(QByteArrayView value)
{
    if (!value.contains('&'))
        return value.toByteArray();
    QByteArray out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c != '&') {
            out.append(c);
            continue;
        }
        const qsizetype semicolon = value.indexOf(';', i + 1);
        // A reference has at most 11 characters between "&" and ";". In a query such as "?a=1&b=2"
        // the ampersand has no semicolon near it and stays as written.
        if (semicolon < 0 || semicolon - i > 12) {
            out.append(c);
            continue;
        }
        const QByteArrayView name = value.sliced(i + 1, semicolon - i - 1);
        bool read = true;
        if (name.startsWith('#')) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == 'x' || name.at(1) == 'X');
            // With no digits after the "#" or "#x", or with a number too large for uint, ok is
            // false and the text is kept as it stands.
            const uint code = name.sliced(hex ? 2 : 1).toByteArray().toUInt(&ok, hex ? 16 : 10);
            if (ok)
                AppendUtf8(out, code);
            read = ok;
        } else if (name == "amp") {
            out.append('&');
        } else if (name == "lt") {
            out.append('<');
        } else if (name == "gt") {
            out.append('>');
        } else if (name == "quot") {
            out.append('"');
        } else if (name == "apos") {
            out.append('\'');
        } else if (name == "sol") {
            out.append('/');
        } else if (name == "colon") {
            out.append(':');
        } else {
            read = false;
        }
        // Jumping to the semicolon lets the loop's own step pass it. The output is not read again,
        // so text escaped twice is unescaped once. For an unknown name only the "&" is copied
        // here, and the rest follows as plain characters.
        if (read)
            i = semicolon;
        else
            out.append(c);
    }
    return out;
}

struct Attribute
{
    QByteArray name; // lower case
    QByteArray value;
};

// Reads the attributes of the tag whose name ends at at, up to its ">";
// at is left after it (or at the end).
QList<Attribute> ReadAttributes(QByteArrayView html, qsizetype &at)
{
    QList<Attribute> attributes;
    while (at < html.size()) {
        // A slash counts as a separator here, which covers both the "/" before a closing ">" and
        // one standing between attributes.
        while (at < html.size() && (IsSpace(html.at(at)) || html.at(at) == '/'))
            ++at;
        if (at >= html.size())
            break;
        if (html.at(at) == '>') {
            ++at;
            break;
        }
        const qsizetype nameBegin = at;
        while (at < html.size() && !IsSpace(html.at(at)) && html.at(at) != '/' && html.at(at) != '>'
               && html.at(at) != '=')
            ++at;
        Attribute attribute;
        attribute.name = html.sliced(nameBegin, at - nameBegin).toByteArray().toLower();
        if (attribute.name.isEmpty()) // a stray "=": skipped
            ++at;
        while (at < html.size() && IsSpace(html.at(at)))
            ++at;
        if (at < html.size() && html.at(at) == '=') {
            ++at;
            while (at < html.size() && IsSpace(html.at(at)))
                ++at;
            if (at < html.size() && (html.at(at) == '"' || html.at(at) == '\'')) {
                const char quote = html.at(at);
                // The search is for the same quote character, so a ">" or the other kind of quote
                // may stand inside the value. Without a closing quote the value takes all the
                // remaining text, and at ends there.
                const qsizetype close = html.indexOf(quote, at + 1);
                const qsizetype end = close < 0 ? html.size() : close;
                attribute.value = DecodedEntities(html.sliced(at + 1, end - at - 1));
                at = close < 0 ? html.size() : close + 1;
            } else {
                // An unquoted value ends at whitespace or ">" but not at "/", since addresses
                // contain slashes.
                const qsizetype valueBegin = at;
                while (at < html.size() && !IsSpace(html.at(at)) && html.at(at) != '>')
                    ++at;
                attribute.value = DecodedEntities(html.sliced(valueBegin, at - valueBegin));
            }
        }
        // An attribute without "=" is kept with an empty value; a value that followed a stray "="
        // has no name and is dropped.
        if (!attribute.name.isEmpty())
            attributes.append(std::move(attribute));
    }
    return attributes;
}

QByteArray AttributeValue(const QList<Attribute> &attributes, QByteArrayView name)
{
    // The first of several attributes with the same name wins. The name must be given in lower
    // case, as ReadAttributes stores it.
    for (const Attribute &attribute : attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return {};
}

// Matches whole words between whitespace, so a rel of "alternate canonical" holds "canonical"
// while "canonical-x" does not.
bool HasWord(QByteArrayView list, QByteArrayView word)
{
    qsizetype at = 0;
    while (at < list.size()) {
        while (at < list.size() && IsSpace(list.at(at)))
            ++at;
        const qsizetype begin = at;
        while (at < list.size() && !IsSpace(list.at(at)))
            ++at;
        if (at > begin && SameLetters(list.sliced(begin, at - begin), word))
            return true;
    }
    return false;
}

bool IsAllRobots(QByteArrayView agent) { return agent.isEmpty() || agent == "*"; }

// A robots list for one agent (a <meta> content) says noindex or none.
bool ListSaysNoindex(QByteArrayView list)
{
    qsizetype at = 0;
    // The bound includes size() so that an empty last item still gets its turn; the loop ends
    // because a missing comma is placed at size(), which moves at to size() + 1.
    while (at <= list.size()) {
        qsizetype comma = list.indexOf(',', at);
        if (comma < 0)
            comma = list.size();
        if (DirectivesSayNoindex(list.sliced(at, comma - at)))
            return true;
        at = comma + 1;
    }
    return false;
}

// An empty QUrl means "no usable address", and callers test for that. A blank reference needs its
// own test, because resolving it would yield the page itself. Schemes other than http and https
// are dropped after resolving, once a relative reference has taken the page's scheme.
QUrl Resolved(const QUrl &page, const QString &reference)
{
    const QUrl url(reference.trimmed(), QUrl::TolerantMode);
    if (!url.isValid() || reference.trimmed().isEmpty())
        return {};
    const QUrl resolved = page.resolved(url);
    if (resolved.scheme() != QLatin1String("http") && resolved.scheme() != QLatin1String("https"))
        return {};
    return resolved;
}

} // namespace

QList<QPair<QByteArray, QByteArray>> PageCheckConditionalFields(const PageValidators &last)
{
    QList<QPair<QByteArray, QByteArray>> fields;
    if (ValidatorFits(last.etag))
        fields.append({QByteArrayLiteral("If-None-Match"), last.etag});
    if (ValidatorFits(last.lastModified))
        fields.append({QByteArrayLiteral("If-Modified-Since"), last.lastModified});
    return fields;
}

qsizetype PageHeadEnd(QByteArrayView read, qsizetype from)
{
    // A tag that begins before from is not found, so a caller searching piece by piece must step
    // back far enough to cover one split between two reads. A tag whose ">" has not arrived yet
    // also gives -1.
    const qsizetype at = IndexOfLetters(read, "</head", qMax<qsizetype>(0, from));
    if (at < 0)
        return -1;
    const qsizetype close = read.indexOf('>', at);
    return close < 0 ? -1 : close + 1;
}

quint64 PageContentHash(QByteArrayView read)
{
    // The first eight octets of the SHA-256 digest, read in a fixed byte order so that the same
    // bytes give the same number on any machine.
    const QByteArray digest = QCryptographicHash::hash(read, QCryptographicHash::Sha256);
    return qFromBigEndian<quint64>(digest.constData());
}

bool RobotsTagSaysNoindex(QByteArrayView value, QByteArrayView robotsAgent)
{
    // "noindex, bot: noindex, nofollow": an agent's name before a ":" holds
    // for the directives after it, up to the next name.
    bool forUs = true;
    qsizetype at = 0;
    while (at <= value.size()) {
        qsizetype comma = value.indexOf(',', at);
        if (comma < 0)
            comma = value.size();
        QByteArrayView item = Trimmed(value.sliced(at, comma - at));
        at = comma + 1;
        const qsizetype colon = item.indexOf(':');
        if (colon > 0) {
            const QByteArrayView name = Trimmed(item.first(colon));
            // The valued directives must be ruled out first: "max-snippet" also looks like an
            // agent token, and taking it for one would turn forUs off and lose a "noindex" later
            // in the list.
            if (!IsValuedDirective(name) && IsAgentToken(name)) {
                // With "*" as our agent any named prefix switches forUs off: "bot: nofollow,
                // noindex" is then false, while "noindex, bot: nofollow" is true at its first
                // item.
                forUs = !IsAllRobots(robotsAgent) && SameLetters(name, robotsAgent);
                item = item.sliced(colon + 1);
            }
        }
        if (forUs && DirectivesSayNoindex(item))
            return true;
    }
    return false;
}

// Walks the links one by one: the target between angle brackets, then its parameters up to the
// next comma. A link whose rel lacks the word is passed over and the next one tried.
QString CanonicalFromLinkField(QByteArrayView value)
{
    qsizetype at = 0;
    while (at < value.size()) {
        const qsizetype open = value.indexOf('<', at);
        if (open < 0)
            break;
        const qsizetype close = value.indexOf('>', open + 1);
        if (close < 0)
            break;
        const QByteArrayView target = value.sliced(open + 1, close - open - 1);
        // The parameters run to the next "," outside quotes.
        qsizetype end = close + 1;
        // Tracks quotes so that a comma inside a quoted parameter, such as a title of "a, b", does
        // not split the link in two.
        bool quoted = false;
        while (end < value.size() && (quoted || value.at(end) != ',')) {
            if (value.at(end) == '"')
                quoted = !quoted;
            ++end;
        }
        const QByteArrayView parameters = value.sliced(close + 1, end - close - 1);
        qsizetype rel = IndexOfLetters(parameters, "rel", 0);
        while (rel >= 0) {
            qsizetype p = rel + 3;
            while (p < parameters.size() && IsSpace(parameters.at(p)))
                ++p;
            // The letters "rel" may also lie inside another name or value. They count only at the
            // start of a parameter and, tested next, with "=" after them; otherwise the search
            // goes on behind them.
            const bool startsParameter = rel == 0 || parameters.at(rel - 1) == ';' || IsSpace(parameters.at(rel - 1));
            if (startsParameter && p < parameters.size() && parameters.at(p) == '=') {
                ++p;
                while (p < parameters.size() && IsSpace(parameters.at(p)))
                    ++p;
                qsizetype valueEnd = p;
                if (p < parameters.size() && parameters.at(p) == '"') {
                    ++p;
                    valueEnd = parameters.indexOf('"', p);
                    if (valueEnd < 0)
                        valueEnd = parameters.size();
                } else {
                    while (valueEnd < parameters.size() && parameters.at(valueEnd) != ';'
                           && !IsSpace(parameters.at(valueEnd)))
                        ++valueEnd;
                }
                if (HasWord(parameters.sliced(p, valueEnd - p), "canonical"))
                    return QString::fromUtf8(Trimmed(target));
                // Only the first rel parameter of a link is heeded, so a second one cannot make it
                // canonical.
                break;
            }
            rel = IndexOfLetters(parameters, "rel", rel + 3);
        }
        at = end + 1;
    }
    return {};
}

HtmlHead ScanHtmlHead(QByteArrayView html, QByteArrayView robotsAgent)
{
    HtmlHead head;
    bool canonicalFound = false;
    bool baseFound = false;
    // Applies the limit again here, so the scan stays bounded whatever the length of body it is
    // handed.
    html = html.first(qMin(html.size(), PageCheckMaxBytes));
    qsizetype at = 0;
    while (at < html.size()) {
        const qsizetype open = html.indexOf('<', at);
        if (open < 0)
            break;
        // Moving past the "<" first guarantees progress, also on the path where no tag name
        // follows and the loop simply continues.
        at = open + 1;
        if (StartsWithAt(html, at, "!--")) {
            const qsizetype close = html.indexOf("-->", at + 3);
            at = close < 0 ? html.size() : close + 3;
            continue;
        }
        if (at < html.size() && (html.at(at) == '!' || html.at(at) == '?')) {
            const qsizetype close = html.indexOf('>', at);
            at = close < 0 ? html.size() : close + 1;
            continue;
        }
        // The slash of an end tag stands before the name, so the name starts one octet later.
        const bool closing = at < html.size() && html.at(at) == '/';
        const qsizetype nameBegin = closing ? at + 1 : at;
        qsizetype nameEnd = nameBegin;
        while (nameEnd < html.size()
               && ((html.at(nameEnd) >= 'a' && html.at(nameEnd) <= 'z')
                   || (html.at(nameEnd) >= 'A' && html.at(nameEnd) <= 'Z')))
            ++nameEnd;
        if (nameEnd == nameBegin)
            continue; // a "<" that starts no tag
        const QByteArray name = html.sliced(nameBegin, nameEnd - nameBegin).toByteArray().toLower();
        at = nameEnd;
        if ((closing && name == "head") || (!closing && name == "body"))
            break;
        if (closing) {
            const qsizetype close = html.indexOf('>', at);
            at = close < 0 ? html.size() : close + 1;
            continue;
        }
        // Must run for each start tag, wanted or not: it moves at past the closing ">", and quoted
        // values that contain "<" or ">" would otherwise be read as tags.
        const QList<Attribute> attributes = ReadAttributes(html, at);
        if (name == "script" || name == "style" || name == "noscript" || name == "template" || name == "title") {
            // Their text is no markup: skipped to their end tag.
            const qsizetype end = IndexOfLetters(html, QByteArray("</" + name), at);
            // Without an end tag all that remains is the element's text, so nothing after it can
            // count. When there is one, at stops on it and the next turn skips it as an end tag.
            if (end < 0)
                break;
            at = end;
        } else if (name == "meta") {
            const QByteArray metaName = Trimmed(AttributeValue(attributes, "name")).toByteArray();
            // A meta tag without a name, such as one giving the charset, has an empty metaName;
            // the test of the agent keeps an empty agent from matching it.
            const bool forUs = SameLetters(metaName, "robots")
                || (!IsAllRobots(robotsAgent) && SameLetters(metaName, robotsAgent));
            // The flag is set and not cleared again, so one matching tag is enough whatever a
            // later one says.
            if (forUs && ListSaysNoindex(AttributeValue(attributes, "content")))
                head.noindex = true;
        } else if (name == "link" && !canonicalFound) {
            if (HasWord(AttributeValue(attributes, "rel"), "canonical")) {
                // Set even when the href is empty: the first canonical link settles the matter,
                // and CheckPage treats an empty result as none given.
                canonicalFound = true;
                head.canonical = QString::fromUtf8(Trimmed(AttributeValue(attributes, "href")));
            }
        } else if (name == "base" && !baseFound) {
            const QByteArray href = Trimmed(AttributeValue(attributes, "href")).toByteArray();
            // A base without an href, for instance one that only sets a target, leaves the place
            // open for a later one.
            if (!href.isEmpty()) {
                baseFound = true;
                head.base = QString::fromUtf8(href);
            }
        }
    }
    return head;
}

// Meant for comparing, not for showing: CheckPage returns the canonical address as resolved. For
// example, an https address with port 443 and path "/a/../b" comes out without the port and with
// path "/b".
QUrl NormalisedPageUrl(const QUrl &url)
{
    QUrl normal = url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    normal.setScheme(normal.scheme().toLower());
    normal.setHost(normal.host().toLower());
    // The port is dropped only when it is the default of its own scheme; http on 443 remains a
    // different address.
    if ((normal.scheme() == QLatin1String("http") && normal.port() == 80)
        || (normal.scheme() == QLatin1String("https") && normal.port() == 443))
        normal.setPort(-1);
    if (normal.path().isEmpty())
        normal.setPath(QStringLiteral("/"));
    // One spelling of the percent-encoding: QUrl reads it back decoded where
    // it may be and with upper-case hex elsewhere.
    return QUrl::fromEncoded(normal.toEncoded(QUrl::FullyEncoded));
}

PageCheckOutcome CheckPage(const QUrl &page, const PageCheckAnswer &answer, const PageValidators &last,
                           QByteArrayView robotsAgent)
{
    // The kept validators start empty and stay so for Moved, Removed, Noindex and
    // CanonicalElsewhere. With nothing kept, the next check is unconditional, and a page that
    // becomes indexable again is announced even if its bytes are those of an earlier check.
    PageCheckOutcome outcome;
    const int status = answer.status;
    // Tested before answer.failed, so a redirect counts even if its body was cut short. A missing
    // or unusable Location still gives Moved, with elsewhere left empty.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        outcome.verdict = PageVerdict::Moved;
        const QByteArray location = FieldValue(answer, "location");
        if (!location.isEmpty())
            outcome.elsewhere = Resolved(page, QString::fromUtf8(location));
        return outcome;
    }
    if (status == 404 || status == 410) {
        outcome.verdict = PageVerdict::Removed;
        return outcome;
    }
    // A 304 means something only against content read before. Without such a check it falls
    // through to the next test and becomes Retry.
    if (status == 304 && last.checked) {
        outcome.verdict = PageVerdict::Unchanged;
        outcome.kept = last;
        return outcome;
    }
    if (answer.failed || status != 200) {
        // 5xx, 429, no whole answer, or a status that tells neither of the
        // page nor of its move: the page stays due, what was kept stays.
        outcome.verdict = PageVerdict::Retry;
        outcome.endsSiteChecks = status == 429;
        outcome.kept = last;
        return outcome;
    }

    // Every X-Robots-Tag field is tried, since the field may repeat and a single noindex decides.
    // This comes before the scan because it needs no body.
    for (const auto &field : answer.fields) {
        if (SameLetters(field.first, "x-robots-tag") && RobotsTagSaysNoindex(field.second, robotsAgent)) {
            outcome.verdict = PageVerdict::Noindex;
            return outcome;
        }
    }
    const HtmlHead head = ScanHtmlHead(answer.body, robotsAgent);
    if (head.noindex) {
        outcome.verdict = PageVerdict::Noindex;
        return outcome;
    }
    QUrl canonical;
    // The Link field takes precedence over the link element. If its target does not resolve to an
    // http or https address, canonical stays empty and the element in the head is tried next.
    for (const auto &field : answer.fields) {
        if (SameLetters(field.first, "link")) {
            const QString target = CanonicalFromLinkField(field.second);
            if (!target.isEmpty()) {
                canonical = Resolved(page, target);
                break;
            }
        }
    }
    if (canonical.isEmpty() && !head.canonical.isEmpty()) {
        // A base may itself be relative: on page "/a/b" with base "/c/", the canonical "d" becomes
        // "/c/d". An unusable base falls back to the page's address.
        const QUrl base = head.base.isEmpty() ? page : Resolved(page, head.base);
        canonical = Resolved(base.isEmpty() ? page : base, head.canonical);
    }
    // A page that names itself as canonical passes, even with a fragment or another case in the
    // host; a different query makes it another page.
    if (!canonical.isEmpty() && NormalisedPageUrl(canonical) != NormalisedPageUrl(page)) {
        outcome.verdict = PageVerdict::CanonicalElsewhere;
        outcome.elsewhere = canonical;
        return outcome;
    }

    // From here kept is built from this answer alone: a validator the server no longer sends is
    // not carried over from the last check.
    outcome.kept.checked = true;
    outcome.kept.contentHash = PageContentHash(answer.body);
    const QByteArray etag = FieldValue(answer, "etag");
    const QByteArray lastModified = FieldValue(answer, "last-modified");
    // An unfit ETag is left empty, so it is neither sent next time nor used in the comparison
    // below.
    if (ValidatorFits(etag))
        outcome.kept.etag = etag;
    if (ValidatorFits(lastModified))
        outcome.kept.lastModified = lastModified;
    // The head read is the same: the page is unchanged unless its ETag
    // says the whole of it is another (a change below the head). A
    // Last-Modified that moves alone is no change: many servers stamp it
    // with the time of the answer.
    const bool etagMoved = !last.etag.isEmpty() && !outcome.kept.etag.isEmpty() && last.etag != outcome.kept.etag;
    // A first check has last.checked false and is announced. With an equal hash, ETags "a" then
    // "b" give Announced, while an ETag missing on either side leaves the hash to decide and gives
    // Unchanged.
    outcome.verdict = last.checked && last.contentHash == outcome.kept.contentHash && !etagMoved
        ? PageVerdict::Unchanged
        : PageVerdict::Announced;
    return outcome;
}
