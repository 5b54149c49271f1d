#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// robots.txt as crawlers read it: the groups by User-agent, the rules of the
// group that names our agent (else of the "*" group), the longest matching
// rule deciding and Allow winning a tie. Plain values; nothing here fetches.

// One Allow or Disallow line of the group that applies, its path pattern
// normalised (see RobotsPattern). "*" matches any run of octets,
// a "$" at the end anchors the pattern at the end of the path.
struct RobotsRule
{
    bool allow = false;
    QByteArray pattern;
    qsizetype literalHead = 0; // octets before its first "*" (or final "$"): a path must start with them
};

// The rules that apply to one agent.
struct RobotsRules
{
    // Of at most this many octets of a robots.txt; a line cut by the bound
    // is dropped with everything after it.
    static constexpr qsizetype MaxBytes = 500 * 1024;

    QList<RobotsRule> rules; // the longest pattern first, Allow first among the same length
    bool cut = false;        // the file was longer than MaxBytes

    // agent: our product token ("quillomat"), or "*" to obey the "*" group
    // only. Groups naming the same agent are merged, as are "*" groups.
    // firstPartOnly: robots is the start of a longer file, so its last line
    // may be cut and is dropped.
    static RobotsRules Parse(QByteArrayView robots, QByteArrayView agent = "*", bool firstPartOnly = false);

    // path: the path and query of an address ("/a/b?c"), as it is sent;
    // an empty one is "/". /robots.txt itself is always allowed.
    bool allows(QByteArrayView path) const;
    // The rule that decides for the path, or nullptr when none matches
    // (allowed).
    const RobotsRule *decidingRule(QByteArrayView path) const;
    // The same for a path already as RobotsPath gives it (empty: none).
    const RobotsRule *decidingRuleOfNormalised(QByteArrayView path) const;
};

// A path as it is compared: a percent-encoded unreserved character (ALPHA,
// DIGIT, "-", ".", "_", "~") decoded, the hex digits of every other
// percent-encoding in upper case, octets outside printable ASCII, a "%"
// that starts no percent-encoding and the octets "*" and "$"
// percent-encoded. Case is otherwise kept; the result reads the same again.
QByteArray RobotsPath(QByteArrayView path);
// A rule's pattern the same way, its "*" and "$" kept as they are special.
QByteArray RobotsPattern(QByteArrayView pattern);

// Whether a normalised pattern matches a normalised path from its start.
// Linear in the path for each "*"-separated piece of the pattern: no
// backtracking.
bool RobotsPatternMatches(QByteArrayView pattern, QByteArrayView path);

// What one reading of robots.txt means for a submission's pages.
enum class RobotsAccess : quint8 {
    Rules,       // 2xx: the rules read apply
    AllowAll,    // 4xx (not 429), or too many redirects: no rules
    Unreachable, // 5xx, 429, no answer, or one that could not be read: nothing may go to IndexNow
};

struct RobotsFetch
{
    int status = 0;                // 0: no HTTP answer
    bool failed = false;           // no answer, timed out, cut short or unreadable
    bool tooManyRedirects = false; // more redirects than are followed
    QByteArray body;               // of a 2xx
    bool firstPartOnly = false;    // body is the start of a longer file
};

struct RobotsReading
{
    RobotsAccess access = RobotsAccess::Unreachable;
    RobotsRules rules; // with Rules
    QString why;       // with Unreachable: what the engines' readers are told
};

RobotsReading ReadRobots(const RobotsFetch &fetch, QByteArrayView agent = "*");
