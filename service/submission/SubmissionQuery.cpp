/*
 * Tells submissions and key queries apart by their first name and turns a submission's raw query
 * into a checked request or the text of the first problem found. DecodeSubmission() leads: it
 * counts the pairs on the raw bytes, decodes them, gathers the fields, and then checks the e-mail
 * address, the site address and the engines in that order. The site and e-mail checks share
 * IsDnsName(), which accepts only lower-case ASCII, so both convert the host with toAce() first.
 * Apart from compiled patterns, nothing is kept between calls.
 */
#include "SubmissionQuery.h"

#include "wire/WireContract.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <cmath>

QList<QPair<QByteArray, QByteArray>> DecodeQuery(const QByteArray &rawQuery)
{
    QList<QPair<QByteArray, QByteArray>> pairs;
    const QList<QByteArray> parts = rawQuery.split('&');
    for (const QByteArray &part : parts) {
        if (part.isEmpty())
            continue;
        // Splits at the first "=" only, so "a=b=c" gives the name "a" and the value "b=c".
        const qsizetype eq = part.indexOf('=');
        QByteArray name = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Must come before percent-decoding, so that an encoded plus survives: "a%2Bb+c" becomes
        // "a+b c". Splitting on the raw bytes likewise keeps an encoded "&" inside its value.
        name.replace('+', ' ');
        value.replace('+', ' ');
        pairs.append({QByteArray::fromPercentEncoding(name), QByteArray::fromPercentEncoding(value)});
    }
    return pairs;
}

qsizetype CountQueryPairs(const QByteArray &rawQuery)
{
    qsizetype pairs = 0;
    qsizetype start = 0;
    // Counts what DecodeQuery() would return, without building a list. For "a&&b" the parts start
    // at 0, 2 and 3, the middle one is empty, and the count is 2; start then becomes 5, past the
    // size of 4, which ends the loop.
    while (start <= rawQuery.size()) {
        qsizetype end = rawQuery.indexOf('&', start);
        if (end < 0)
            end = rawQuery.size();
        if (end > start)
            ++pairs;
        start = end + 1;
    }
    return pairs;
}

bool IsLocalOnlyHost(const QString &host)
{
    static const char *const exact[] = {"localhost", "localhost.localdomain"};
    static const char *const under[] = {".localhost", ".localdomain", ".local",    ".internal", ".home.arpa", ".lan",
                                        ".home",      ".corp",        ".intranet", ".private",  ".invalid",   ".onion"};
    for (const char *name : exact) {
        if (host == QLatin1String(name))
            return true;
    }
    for (const char *suffix : under) {
        // The leading dot makes the match stop at a label border, and suffix + 1 skips it to catch
        // the bare name: "printer.lan" and "lan" match, "mylan" does not.
        if (host.endsWith(QLatin1String(suffix)) || host == QLatin1String(suffix + 1))
            return true;
    }
    return false;
}

namespace {

QByteArray FirstName(const QByteArray &rawQuery)
{
    // Works on the raw bytes without percent-decoding; a query with neither "&" nor "=" is
    // returned whole.
    const qsizetype end = rawQuery.indexOf('&');
    QByteArray first = end < 0 ? rawQuery : rawQuery.left(end);
    const qsizetype eq = first.indexOf('=');
    if (eq >= 0)
        first.truncate(eq);
    return first;
}

// A host name of the public DNS: labels of letters, digits and hyphens, at
// least two of them, the last one not all digits.
bool IsDnsName(const QString &host)
{
    // One to 63 characters (1 + 61 + 1) with no hyphen at either end. An empty label does not
    // match, so a doubled or trailing dot is refused.
    static const QRegularExpression label(QStringLiteral("^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?$"));
    // Also catches a failed toAce(), which returns an empty string.
    if (host.isEmpty() || host.size() > 253)
        return false;
    const QStringList labels = host.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &l : labels) {
        if (!label.match(l).hasMatch())
            return false;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return !digits.match(labels.last()).hasMatch();
}

QString Shortened(const QString &text) { return text.size() > 300 ? text.left(300) : text; }

} // namespace

bool IsSubmissionQuery(const QByteArray &rawQuery) { return FirstName(rawQuery) == "submit"; }

bool IsKeyQuery(const QByteArray &rawQuery) { return FirstName(rawQuery) == "key"; }

SiteAddress CheckSiteAddress(const QString &text, QString *problem, const QList<int> &allowedPorts)
{
    SiteAddress site;
    // The pointer must not be null. The text stays empty on success, and the returned address is
    // filled in only after the last check, so a refusal returns it empty.
    problem->clear();
    QString address = text.trimmed();
    // The client puts "http://" before whatever was typed; a typed scheme
    // (in capitals, or https) then follows it.
    static const QRegularExpression doubled(QStringLiteral("^http://(https?://)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = doubled.match(address);
    if (m.hasMatch())
        address = m.captured(1).toLower() + address.mid(m.capturedEnd(1));
    if (address.isEmpty()) {
        *problem = QStringLiteral("The web site address is missing.");
        return site;
    }
    if (address.size() > 2048) {
        *problem = QStringLiteral("The web site address is longer than 2048 characters.");
        return site;
    }
    for (const QChar c : address) {
        // Blanks at the ends are already trimmed, so this refuses those inside the address, before
        // QUrl sees them.
        if (c.unicode() < 0x21 || c.unicode() == 0x7f) {
            *problem = QStringLiteral("The web site address contains blanks or control characters.");
            return site;
        }
    }
    // Strict mode refuses a malformed address where the default mode would try to repair it.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *problem = QStringLiteral(
            "The web site address must be an http or https address such as http://www.example.com/.");
        return site;
    }
    if (!url.userInfo().isEmpty()) {
        *problem = QStringLiteral("The web site address must not carry a user name or password.");
        return site;
    }
    // Turns an international name into its ASCII form, such as "bücher.example" into
    // "xn--bcher-kva.example", so that the checks and the stored host use one spelling.
    const QString host = QString::fromLatin1(QUrl::toAce(url.host())).toLower();
    if (!IsDnsName(host)) {
        *problem = QStringLiteral("The web site address needs a public host name such as www.example.com.");
        return site;
    }
    if (IsLocalOnlyHost(host)) {
        *problem =
            QStringLiteral(
                "The web site address names this machine or a private network (%1); it needs a public host name.")
                .arg(host);
        return site;
    }
    // A port of -1 means none was written. With 80 and 443 allowed, ":8080" is refused and the
    // text names "80 or 443".
    if (url.port() != -1 && !allowedPorts.contains(url.port())) {
        QStringList ports;
        for (const int port : allowedPorts)
            ports << QString::number(port);
        *problem = QStringLiteral("The web site address may name the port %1 only.")
                       .arg(ports.join(QLatin1String(" or ")));
        return site;
    }
    QUrl clean = url;
    clean.setScheme(scheme);
    clean.setHost(host);
    clean.setFragment(QString());
    if (clean.path().isEmpty())
        clean.setPath(QStringLiteral("/"));
    site.url = clean.toString(QUrl::FullyEncoded);
    site.host = host;
    site.origin = clean.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::FullyEncoded);
    return site;
}

bool IsValidEmail(const QString &text)
{
    if (text.size() > 254)
        return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // Refuses a missing "@" (-1), an empty local part (0) and a second "@".
    if (at <= 0 || at != text.lastIndexOf(QLatin1Char('@')))
        return false;
    const QString local = text.left(at);
    const QString domain = text.mid(at + 1).toLower();
    static const QRegularExpression localPattern(
        QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*$"));
    if (local.size() > 64 || !localPattern.match(local).hasMatch())
        return false;
    // An empty domain stays empty here and is refused by IsDnsName().
    const QString ace = QString::fromLatin1(QUrl::toAce(domain));
    return IsDnsName(ace);
}

SubmissionDecode DecodeSubmission(const QByteArray &rawQuery, const SubmissionConfig &config)
{
    SubmissionDecode result;
    SubmissionRequest &request = result.request;
    // Refused before decoding, so givenEmail and givenUrl stay empty in this case.
    if (CountQueryPairs(rawQuery) > MaxSubmissionPairs) {
        result.problem = QStringLiteral("The submission carries more than %1 fields.").arg(MaxSubmissionPairs);
        return result;
    }
    bool haveEmail = false;
    bool haveUrl = false;
    bool haveTimeout = false;
    bool haveDryRun = false;
    QString urlValue;
    // Held in seconds like the field itself, so a query without a timeout gets the configured
    // maximum.
    double timeoutSeconds = config.submission.maxTimeoutMs / 1000.0;
    // The first problem found; the query is still read to its end, so that
    // the record of a refusal keeps every field that was given.
    QString problem;
    QSet<QString> ticked;

    const auto pairs = DecodeQuery(rawQuery);
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const QByteArray &name = pairs.at(i).first;
        if (i == 0 && name == "submit")
            continue;
        if (name == "email" || name == "url" || name == "timeout") {
            const QString value = QString::fromUtf8(pairs.at(i).second);
            bool &seen = name == "email" ? haveEmail : name == "url" ? haveUrl : haveTimeout;
            // The first value is kept and the repeat is dropped, but the submission is refused all
            // the same.
            if (seen) {
                if (problem.isEmpty())
                    problem = QStringLiteral("The field %1 is given twice.").arg(QString::fromLatin1(name));
                continue;
            }
            seen = true;
            if (name == "email") {
                result.givenEmail = Shortened(value.trimmed());
                request.email = value.trimmed();
            } else if (name == "url") {
                urlValue = value.trimmed();
                result.givenUrl = Shortened(urlValue);
            } else {
                bool ok = false;
                timeoutSeconds = value.toDouble(&ok);
                if ((!ok || !std::isfinite(timeoutSeconds) || timeoutSeconds <= 0) && problem.isEmpty())
                    problem = QStringLiteral("The timeout must be a number of seconds greater than 0.");
            }
            continue;
        }
        if (name == Wire::DryRunField) {
            const QByteArray &value = pairs.at(i).second;
            if (problem.isEmpty() && haveDryRun)
                problem = QStringLiteral("The field dryrun is given twice.");
            else if (problem.isEmpty() && value != "1" && value != "0")
                problem = QStringLiteral("The field dryrun must be 1 or 0.");
            haveDryRun = true;
            // Once set it stays set, so a repeated field cannot turn a dry run back into a real
            // one.
            request.dryRun = request.dryRun || value == "1";
            continue;
        }
        // Any other value counts as not ticked and is passed over without a problem.
        if (pairs.at(i).second != "1")
            continue;
        const QString wire = QString::fromUtf8(name);
        // A name ticked twice is taken once, so SubmissionJob makes one result for it.
        if (ticked.contains(wire))
            continue;
        ticked.insert(wire);
        if (config.engine(wire))
            request.engines.append(wire);
        else
            request.unknownEngines.append(Shortened(wire));
    }

    // A url field that is present but empty passes here; CheckSiteAddress() reports it as missing.
    if (problem.isEmpty()) {
        if (!haveEmail || request.email.isEmpty())
            problem = QStringLiteral("The e-mail address is missing.");
        else if (!IsValidEmail(request.email))
            problem = QStringLiteral("The e-mail address is not a valid address of the form name@example.com.");
        else if (!haveUrl)
            problem = QStringLiteral("The web site address is missing.");
    }
    if (problem.isEmpty()) {
        QString siteProblem;
        request.site = CheckSiteAddress(urlValue, &siteProblem, config.site.sitePorts);
        problem = siteProblem;
    }
    // Names the service does not offer are not enough on their own.
    if (problem.isEmpty() && request.engines.isEmpty())
        problem = QStringLiteral("No search engine of this service was selected.");
    if (!problem.isEmpty()) {
        result.problem = problem;
        return result;
    }
    const double asked = timeoutSeconds * 1000.0;
    // Compared as a double before the conversion, so a huge timeout is capped and cannot overflow
    // the int. At the other end 0.0004 seconds is 0.4 ms, which truncates to 0 and is raised to 1.
    request.timeoutMs = asked >= config.submission.maxTimeoutMs ? config.submission.maxTimeoutMs : qMax(1, int(asked));
    result.ok = true;
    return result;
}
