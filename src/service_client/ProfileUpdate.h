#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading the service's update page: plain functions of the reply page.

struct UpdatePage
{
    QStringList names; // wire names after `heckbox" NAME="`, 1 to 20 characters, in page order
    QString title;     // <!--gfdtitle="  ... "-->
    QString link;      // <!--gfdlink="   ... "-->
    QString message;   // <!--gfdmessage="... "-->
    QString adType;    // <!--gfdadtype=" ... "-->
    // Markers found without their closing "-->, by marker text (e.g. "<!--gfdlink=\"").
    QStringList unclosedMarkers;
};

// The page is read as UTF-8 when it is valid UTF-8, else as Windows-1252; a
// name's length is counted in characters. Each sponsor marker is read with
// Wire::MarkerReader (found ignoring case, its value up to the next "-->);
// a marker that occurs without its closing "--> gives an empty value and is
// listed in unclosedMarkers.
UpdatePage ParseUpdatePage(const QByteArray &replyPage);

// Profiles.dat as the update writes it: the date-time line, the names, an empty
// line, title, link, message and ad type; every line ended by CR LF. A CR or LF
// inside a value is written as a blank, so that every value keeps its line.
QByteArray ProfilesFileBytes(const QString &dateTime, const UpdatePage &page);

// True when text begins with http:// or https:// (scheme letters in any case).
bool IsWebAddress(const QString &text);

// The question asked for the ad type "popup on update":
// message + CR LF + "Would you like to go to " + link + " now?"
QString PopupQuestion(const UpdatePage &page);

// An update page must name exactly EngineSlotCount engines; any other count is refused
// and the profile file is left as it was. The message says what arrived, e.g.
// "The update from the submission service named 0 search engines instead of 40.
// The engine profiles were not changed."
QString RefusedUpdateMessage(int nameCount);
