#include "service_client/Request.h"

#include "shared/BuildInfo.h"
#include "wire/WireContract.h"

#include <QHostAddress>
#include <QUrl>

#include <algorithm>

// Qt keeps letters, digits and - . _ ~ itself; "/", ":" and "@" are kept too.
QByteArray EncodeQueryValue(const QString &text) { return text.toUtf8().toPercentEncoding("/:@"); }

QByteArray BuildSubmissionQuery(const QString &email, const QString &address, const QList<EngineSlot> &slots,
                                bool dryRun)
{
    QByteArray query = "?submit&timeout=15&email=";
    query += EncodeQueryValue(email);
    query += "&url=http://";
    query += EncodeQueryValue(address);
    for (const EngineSlot &slot : slots) {
        if (!slot.isSelected())
            continue;
        query += '&';
        query += EncodeQueryValue(slot.wireName());
        query += "=1";
    }
    if (dryRun) {
        query += '&';
        query += Wire::DryRunField.toByteArray();
        query += "=1";
    }
    return query;
}

namespace {

bool IsHostNameCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '.'
        || u == '_';
}

// Visible ASCII, without the two characters that would end the path.
bool IsPathCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u > 0x20 && u < 0x7f && u != '?' && u != '#';
}

// A line end, a tab or another C0 control, or DEL: never part of an address
// (an address reader that trims or skips them must not get the chance).
bool IsControlCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || u == 0x7f;
}

bool IsIPv6Character(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F') || u == ':' || u == '.';
}

bool IsControlByte(char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; }

bool IsAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// A port written as 1 to 5 digits, from 1 to 65535.
std::optional<quint16> ReadPort(QStringView text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint port = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        port = port * 10 + uint(c.unicode() - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::optional<ServiceLocation> ParseServiceAddress(const QString &address, QString *problem)
{
    const auto refuse = [problem](const QString &why) -> std::optional<ServiceLocation> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    ServiceLocation location;
    QStringView rest(address);
    if (std::any_of(rest.cbegin(), rest.cend(), IsControlCharacter))
        return refuse(QStringLiteral("it holds a control character (a line end, a tab or another), "
                                     "which no address has"));
    if (rest.trimmed().isEmpty())
        return refuse(QStringLiteral("the address is empty"));

    // A scheme counts only before the first "/": "://" further on belongs to the path.
    const qsizetype schemeEnd = rest.indexOf(u"://");
    if (schemeEnd >= 0 && schemeEnd < rest.indexOf(u'/')) {
        const QStringView scheme = rest.left(schemeEnd);
        if (scheme.compare(u"https", Qt::CaseInsensitive) == 0) {
            location.tls = true;
            location.port = 443;
        } else if (scheme.compare(u"http", Qt::CaseInsensitive) != 0) {
            return refuse(QStringLiteral("it begins with \"%1://\"; only http:// and https:// are understood")
                              .arg(IsAscii(scheme) ? scheme.toString() : QStringLiteral("...")));
        }
        rest = rest.mid(schemeEnd + 3);
    }

    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0)
        return refuse(QStringLiteral("it has no path after the host (such as /cgi-bin/quillo/quillomat.cgi)"));
    const QStringView authority = rest.left(slash);
    const QStringView path = rest.mid(slash);
    if (authority.isEmpty())
        return refuse(QStringLiteral("it names no host"));
    if (authority.contains(u'@'))
        return refuse(QStringLiteral("it carries a user name before \"@\", which is not sent"));

    QStringView host;
    QStringView port;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            return refuse(QStringLiteral("the \"[\" of its IPv6 address has no \"]\""));
        host = authority.mid(1, close - 1);
        // Hex digits, ":" and the "." of an IPv4 tail only: the address
        // reader would skip blanks around it, which the Host line would keep.
        if (!std::all_of(host.cbegin(), host.cend(), IsIPv6Character)
            || QHostAddress(host.toString()).protocol() != QAbstractSocket::IPv6Protocol)
            return refuse(QStringLiteral("\"%1\" in brackets is no IPv6 address").arg(host.toString()));
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return refuse(QStringLiteral("something other than \":\" and a port follows its IPv6 address"));
            port = after.mid(1);
            hasPort = true;
        }
        location.host = host.toString();
    } else {
        const qsizetype colon = authority.indexOf(u':');
        if (colon >= 0 && authority.indexOf(u':', colon + 1) >= 0)
            return refuse(QStringLiteral("an IPv6 address in it must be written in brackets, as [::1]"));
        host = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0) {
            port = authority.mid(colon + 1);
            hasPort = true;
        }
        if (host.isEmpty())
            return refuse(QStringLiteral("it names no host"));
        QString name = host.toString();
        // A name in other letters goes out in its ASCII form, as every resolver expects.
        if (!IsAscii(name))
            name = QString::fromLatin1(QUrl::toAce(name, QUrl::AceTransitionalProcessing));
        if (name.isEmpty() || !std::all_of(name.cbegin(), name.cend(), IsHostNameCharacter))
            return refuse(QStringLiteral("its host name holds a character that no host name has"));
        location.host = name;
    }
    if (hasPort) {
        const std::optional<quint16> number = ReadPort(port);
        if (!number)
            return refuse(QStringLiteral("its port is not a number from 1 to 65535"));
        location.port = *number;
    }

    if (!std::all_of(path.cbegin(), path.cend(), IsPathCharacter))
        return refuse(QStringLiteral("its path holds a blank, a control character, \"?\", \"#\" or a letter "
                                     "outside ASCII (write such characters as %XX)"));
    location.path = path.toLatin1();
    return location;
}

QString HostLineValue(const ServiceLocation &location)
{
    QString value = location.host.contains(QLatin1Char(':')) ? QLatin1Char('[') + location.host + QLatin1Char(']')
                                                             : location.host;
    const quint16 defaultPort = location.tls ? 443 : 80;
    if (location.port != defaultPort)
        value += QLatin1Char(':') + QString::number(location.port);
    return value;
}

bool IsUnencryptedRemoteService(const QString &serviceAddress)
{
    const std::optional<ServiceLocation> location = ParseServiceAddress(serviceAddress);
    if (!location || location->tls)
        return false;
    const QHostAddress address(location->host);
    if (!address.isNull())
        return !address.isLoopback();
    QString host = location->host.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host != QLatin1String("localhost") && !host.endsWith(QLatin1String(".localhost"));
}

QString UnencryptedServiceWarning() { return QStringLiteral("Not encrypted: plain http"); }

ServiceChoice ChooseServiceAddress(const std::optional<QString> &fromOption, const QString &fromEnvironment)
{
    ServiceChoice choice;
    if (fromOption) {
        choice.address = *fromOption;
        choice.source = QStringLiteral("--service");
    } else if (!fromEnvironment.isEmpty()) {
        choice.address = fromEnvironment;
        choice.source = QStringLiteral("QUILLOMAT_SERVICE");
    } else {
        // The build's own address is taken as it is: one that cannot be read
        // shows when an exchange starts.
        choice.address = BuildInfo::ServiceAddress();
        choice.source = QStringLiteral("the build");
        return choice;
    }
    ParseServiceAddress(choice.address, &choice.problem);
    return choice;
}

RequestTarget SplitServiceAddress(const QString &serviceAddress, const QByteArray &query)
{
    RequestTarget target;
    // The address is read on its own, so nothing in the query (an e-mail with
    // "/" in it, say) can move the host or the path.
    const std::optional<ServiceLocation> location = ParseServiceAddress(serviceAddress, &target.problem);
    if (!location) {
        target.requestPath = "/" + query;
        return target;
    }
    target.serviceHost = HostLineValue(*location);
    target.connectHost = location->host;
    target.port = location->port;
    target.tls = location->tls;
    target.requestPath = location->path + query;
    // Whatever the reading above let through, a control character (a line
    // end above all) makes no request.
    if (std::any_of(target.serviceHost.cbegin(), target.serviceHost.cend(), IsControlCharacter)
        || std::any_of(target.requestPath.cbegin(), target.requestPath.cend(), IsControlByte)) {
        target = RequestTarget();
        target.requestPath = "/";
        target.problem = QStringLiteral("the request would hold a control character");
    }
    return target;
}

QByteArray BuildRequestText(const RequestTarget &target)
{
    // A control byte never goes out, even from a target that was not read
    // by SplitServiceAddress: the request keeps the lines written here.
    const auto append = [](QByteArray &text, QByteArrayView bytes) {
        if (std::none_of(bytes.cbegin(), bytes.cend(), IsControlByte)) {
            text += bytes;
            return;
        }
        for (const char c : bytes) {
            if (!IsControlByte(c))
                text += c;
        }
    };
    QByteArray text = "GET ";
    append(text, target.requestPath);
    text += " HTTP/1.1\r\nHost: ";
    append(text, target.serviceHost.toUtf8());
    text += "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
    return text;
}
