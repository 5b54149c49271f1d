#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Profiles.dat, lines by position: profile version; one wire name per engine
// slot (EngineSlotCount lines); an unused line; sponsor title, link and
// message; ad type (46 lines for forty slots). Later lines are ignored.
struct ProfileRead
{
    // True only when every line was read and line 1 was not empty.
    bool complete = false;
    // What was read before the reading stopped; later values stay unset.
    std::optional<QString> version;     // line 1 (never set when it is empty)
    QStringList captions;               // captions of slots 0.. that were reached
    std::optional<QString> adTitle;     // the line after the unused one
    std::optional<QString> sponsorLink; // the next line
    std::optional<QString> adMessage;   // the one after
};

// The caption shown for a wire name: every "_" becomes a blank, outer blanks removed.
QString CaptionFromWireName(const QString &wireName);

// Reads the file's bytes (UTF-8, lines ended by CR LF). A file that cannot be
// opened is read as nothing: call with std::nullopt.
ProfileRead ReadProfileFile(const std::optional<QByteArray> &bytes);

// The four lines of the update offer, joined by CR LF.
QString OfferProfileUpdateText();
