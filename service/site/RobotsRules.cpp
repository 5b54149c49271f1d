#include "RobotsRules.h"

#include "wire/TextCoding.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView Trimmed(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text.at(begin)))
        ++begin;
    while (end > begin && IsBlank(text.at(end - 1)))
        --end;
    return text.sliced(begin, end - begin);
}

bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

void AppendEncoded(QByteArray &out, unsigned char c)
{
    static const char Hex[] = "0123456789ABCDEF";
    out.append('%');
    out.append(Hex[c >> 4]);
    out.append(Hex[c & 15]);
}

// The product token a User-agent value starts with, in lower case: its
// leading letters, "-" and "_" ("Googlebot/2.1 (x)" is "googlebot").
QByteArray ProductToken(QByteArrayView value)
{
    qsizetype end = 0;
    while (end < value.size()) {
        const char c = value.at(end);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
            break;
        ++end;
    }
    return value.first(end).toByteArray().toLower();
}

} // namespace

namespace {

QByteArray Normalised(QByteArrayView path, bool pattern)
{
    QByteArray out;
    out.reserve(path.size() + 8);
    for (qsizetype i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path.at(i));
        if (c == '%' && i + 2 < path.size() && HexDigitValue(path.at(i + 1)) >= 0
            && HexDigitValue(path.at(i + 2)) >= 0) {
            const auto decoded = static_cast<unsigned char>(HexDigitValue(path.at(i + 1)) * 16
                                                            + HexDigitValue(path.at(i + 2)));
            if (IsUnreserved(decoded))
                out.append(char(decoded));
            else
                AppendEncoded(out, decoded);
            i += 2;
        } else if (c <= 0x20 || c >= 0x7f || c == '%' || (!pattern && (c == '*' || c == '$'))) {
            // In an address "*" and "$" are plain octets, which a pattern
            // names as %2A and %24; a "%" that starts no encoding is one too.
            AppendEncoded(out, c);
        } else {
            out.append(char(c));
        }
    }
    return out;
}

} // namespace

QByteArray RobotsPath(QByteArrayView path) { return Normalised(path, false); }

QByteArray RobotsPattern(QByteArrayView pattern) { return Normalised(pattern, true); }

bool RobotsPatternMatches(QByteArrayView pattern, QByteArrayView path)
{
    const bool anchored = pattern.endsWith('$');
    if (anchored)
        pattern.chop(1);
    // The piece before the first "*" starts the path.
    qsizetype star = pattern.indexOf('*');
    const QByteArrayView head = star < 0 ? pattern : pattern.first(star);
    if (!path.startsWith(head))
        return false;
    if (star < 0)
        return !anchored || path.size() == head.size();
    qsizetype at = head.size();
    // Each middle piece at its first place after the one before: with "*"
    // only, the leftmost place never loses a match a later one would find.
    for (;;) {
        const qsizetype from = star + 1;
        star = pattern.indexOf('*', from);
        if (star < 0) {
            const QByteArrayView last = pattern.sliced(from);
            if (anchored)
                return path.size() - at >= last.size() && path.endsWith(last);
            return last.isEmpty() || path.indexOf(last, at) >= 0;
        }
        const QByteArrayView piece = pattern.sliced(from, star - from);
        if (piece.isEmpty())
            continue;
        const qsizetype found = path.indexOf(piece, at);
        if (found < 0)
            return false;
        at = found + piece.size();
    }
}

RobotsRules RobotsRules::Parse(QByteArrayView robots, QByteArrayView agent, bool firstPartOnly)
{
    RobotsRules result;
    if (robots.startsWith("\xEF\xBB\xBF"))
        robots = robots.sliced(3);
    if (robots.size() > MaxBytes || firstPartOnly) {
        result.cut = true;
        robots = robots.first(qMin(robots.size(), MaxBytes));
        // The line the bound cuts is not read: half a path could allow more
        // than the whole one.
        qsizetype end = robots.size();
        while (end > 0 && robots.at(end - 1) != '\n' && robots.at(end - 1) != '\r')
            --end;
        robots = robots.first(end);
    }
    const QByteArray ourToken = ProductToken(Trimmed(agent));

    QList<RobotsRule> ours;
    QList<RobotsRule> anyone;
    bool ourGroupFound = false;
    bool inAgentLines = false; // the last group line read was a User-agent line
    bool groupIsOurs = false;
    bool groupIsAnyone = false;

    qsizetype at = 0;
    while (at < robots.size()) {
        qsizetype end = at;
        while (end < robots.size() && robots.at(end) != '\n' && robots.at(end) != '\r')
            ++end;
        QByteArrayView line = robots.sliced(at, end - at);
        at = end + 1;
        const qsizetype hash = line.indexOf('#');
        if (hash >= 0)
            line = line.first(hash);
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = Trimmed(line.first(colon)).toByteArray().toLower();
        const QByteArrayView value = Trimmed(line.sliced(colon + 1));
        if (key == "user-agent") {
            if (!inAgentLines) {
                groupIsOurs = false;
                groupIsAnyone = false;
            }
            inAgentLines = true;
            if (value.startsWith('*')) {
                groupIsAnyone = true;
            } else {
                const QByteArray token = ProductToken(value);
                if (!token.isEmpty() && token == ourToken) {
                    groupIsOurs = true;
                    ourGroupFound = true;
                }
            }
        } else if (key == "allow" || key == "disallow") {
            inAgentLines = false;
            // An empty path is no rule ("Disallow:" allows everything).
            if (value.isEmpty() || (!groupIsOurs && !groupIsAnyone))
                continue;
            RobotsRule rule {key == "allow", RobotsPattern(value)};
            const qsizetype star = rule.pattern.indexOf('*');
            rule.literalHead = star >= 0 ? star : rule.pattern.size() - (rule.pattern.endsWith('$') ? 1 : 0);
            if (groupIsOurs)
                ours.append(rule);
            if (groupIsAnyone)
                anyone.append(rule);
        }
        // Other lines (Sitemap, Crawl-delay, unknown ones) belong to no
        // group and end none.
    }
    result.rules = ourGroupFound ? ours : anyone;
    std::stable_sort(result.rules.begin(), result.rules.end(), [](const RobotsRule &a, const RobotsRule &b) {
        return a.pattern.size() != b.pattern.size() ? a.pattern.size() > b.pattern.size() : a.allow && !b.allow;
    });
    return result;
}

const RobotsRule *RobotsRules::decidingRule(QByteArrayView path) const
{
    return decidingRuleOfNormalised(RobotsPath(path.isEmpty() ? QByteArrayView("/") : path));
}

const RobotsRule *RobotsRules::decidingRuleOfNormalised(QByteArrayView path) const
{
    if (path == "/robots.txt")
        return nullptr;
    // The rules are kept longest first, Allow first among the same length:
    // the first that matches decides.
    for (const RobotsRule &rule : rules) {
        if (path.size() < rule.literalHead || memcmp(path.data(), rule.pattern.constData(), size_t(rule.literalHead)))
            continue; // the quick no, before the whole pattern is read
        if (RobotsPatternMatches(rule.pattern, path))
            return &rule;
    }
    return nullptr;
}

bool RobotsRules::allows(QByteArrayView path) const
{
    const RobotsRule *rule = decidingRule(path);
    return !rule || rule->allow;
}

RobotsReading ReadRobots(const RobotsFetch &fetch, QByteArrayView agent)
{
    RobotsReading reading;
    if (fetch.tooManyRedirects) {
        reading.access = RobotsAccess::AllowAll;
    } else if (fetch.failed || fetch.status == 0) {
        reading.why = QStringLiteral("robots.txt could not be read");
    } else if (fetch.status >= 200 && fetch.status <= 299) {
        reading.access = RobotsAccess::Rules;
        reading.rules = RobotsRules::Parse(fetch.body, agent, fetch.firstPartOnly);
    } else if (fetch.status >= 400 && fetch.status <= 499 && fetch.status != 429) {
        reading.access = RobotsAccess::AllowAll;
    } else {
        // 5xx and 429 say "not now", not "no rules"; a redirect the reader
        // did not follow leaves the rules unknown.
        reading.why = QStringLiteral("robots.txt answered HTTP %1").arg(fetch.status);
    }
    return reading;
}
