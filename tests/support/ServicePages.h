#pragma once

// Reply pages of the submission service as the tests script them, the wire
// names of a full set of engine slots, and the Profiles.dat that names them.
#include "wire/WireContract.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// "Engine_00", "Engine_01", ...
inline QStringList testWireNames(int count = EngineSlotCount)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("Engine_%1").arg(i, 2, 10, QLatin1Char('0')));
    return names;
}

// Profiles.dat naming the engines testWireNames(), as an update writes it,
// with the sponsor "Sponsor Title", link, "Sponsor message" and ad type "plain".
inline QByteArray TestProfileFile(const QString &link = QStringLiteral("https://sponsor.example/offer"))
{
    QByteArray bytes = "12/14/26 9:00:00 AM\r\n";
    for (const QString &name : testWireNames())
        bytes += name.toUtf8() + "\r\n";
    return bytes + "\r\nSponsor Title\r\n" + link.toUtf8() + "\r\nSponsor message\r\nplain\r\n";
}

// An update page naming the engines, with the sponsor markers "New Sponsor",
// "https://new.sponsor.example/", "Fresh words" and the ad type.
inline QByteArray testUpdatePage(const QStringList &names, const QByteArray &adType = "plain")
{
    QByteArray page = "<html><body><form>\n";
    for (const QString &name : names)
        page += "<input type=\"checkbox\" NAME=\"" + name.toUtf8() + "\" VALUE=\"1\">" + name.toUtf8() + "<br>\n";
    page += "<!--gfdtitle=\"New Sponsor\"-->\n<!--gfdlink=\"https://new.sponsor.example/\"-->\n"
            "<!--gfdmessage=\"Fresh words\"-->\n<!--gfdadtype=\""
        + adType + "\"-->\n</form></body></html>\n";
    return page;
}

// A submission page in which each engine's status stands where the client reads it.
inline QByteArray testSubmissionPage(const QStringList &names, const QStringList &statuses)
{
    QByteArray page = "<html><script>\n";
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray key = Wire::StatusKey(names.at(i).toUtf8());
        page += key + QByteArray(Wire::StatusOffset(key.size()) - key.size(), '.') + statuses.at(i).toUtf8() + "\n";
    }
    page += "</script></html>\n";
    return page;
}
