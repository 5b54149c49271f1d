// robots.txt rules: any file, agent and path are read without a fault; a
// path decides as its normalised form does, the normalising reads the same
// again, the rule that decides matches, and the piecewise matcher agrees
// with a plain table matcher on every pattern and path.
#include "FuzzInput.h"
#include "RobotsRules.h"

#include <vector>

namespace {

// "*" any run, a final "$" the end: the reference, by a table over both.
bool TableMatches(QByteArrayView pattern, QByteArrayView path)
{
    const bool anchored = pattern.endsWith('$');
    if (anchored)
        pattern.chop(1);
    const qsizetype m = pattern.size();
    const qsizetype n = path.size();
    // row[j]: the first i pattern octets match the first j path octets.
    std::vector<char> row(size_t(n + 1), 0);
    row[0] = 1;
    for (qsizetype i = 0; i < m; ++i) {
        std::vector<char> next(size_t(n + 1), 0);
        if (pattern.at(i) == '*') {
            char any = 0;
            for (qsizetype j = 0; j <= n; ++j) {
                any = char(any | row[size_t(j)]);
                next[size_t(j)] = any;
            }
        } else {
            for (qsizetype j = 1; j <= n; ++j)
                next[size_t(j)] = char(row[size_t(j - 1)] && path.at(j - 1) == pattern.at(i));
        }
        row.swap(next);
    }
    if (anchored)
        return row[size_t(n)] != 0;
    for (const char matched : row) {
        if (matched)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzParts(data, size, 3);
    const QByteArray &robots = parts.at(0);
    const QByteArray agent = parts.at(1).left(64);
    const QByteArray path = parts.at(2).left(512);

    const RobotsRules rules = RobotsRules::Parse(robots, agent.isEmpty() ? QByteArrayView("*") : agent);
    FUZZ_CHECK(rules.rules.size() <= robots.count('\n') + robots.count('\r') + 1);
    FUZZ_CHECK(rules.allows("/robots.txt"));

    const QByteArray normal = RobotsPath(path);
    FUZZ_CHECK(RobotsPath(normal) == normal);
    FUZZ_CHECK(rules.allows(path) == rules.allows(normal));
    // The longest matching pattern decides, Allow winning a tie: by the
    // table matcher over every rule.
    const QByteArray decided = normal.isEmpty() ? QByteArray("/") : normal;
    qsizetype longest = -1;
    bool allowed = true;
    for (const RobotsRule &rule : rules.rules) {
        if (!TableMatches(rule.pattern, decided))
            continue;
        if (rule.pattern.size() > longest) {
            longest = rule.pattern.size();
            allowed = rule.allow;
        } else if (rule.pattern.size() == longest) {
            allowed = allowed || rule.allow;
        }
    }
    FUZZ_CHECK(rules.allows(path) == (decided == "/robots.txt" || allowed));
    if (const RobotsRule *rule = rules.decidingRule(path)) {
        // An empty path is the root.
        FUZZ_CHECK(RobotsPatternMatches(rule->pattern, normal.isEmpty() ? QByteArray("/") : normal));
        FUZZ_CHECK(rules.allows(path) == rule->allow);
    }

    // The matcher against the table, on the path and the file's first line
    // taken as a pattern.
    const QByteArray pattern = robots.left(robots.indexOf('\n') < 0 ? 256 : qMin<qsizetype>(256, robots.indexOf('\n')));
    FUZZ_CHECK(RobotsPatternMatches(pattern, path) == TableMatches(pattern, path));
    return 0;
}
