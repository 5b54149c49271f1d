#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Profiles.dat, 46 lines by position: profile version; forty wire names; an
// unused line; sponsor title, link and message; ad type. Lines after 46 are ignored.
struct ProfileRead
{
    // True only when all 46 lines were read and line 1 was not empty.
    bool complete = false;
    // What was read before the reading stopped; later values stay unset.
    std::optional<QString> version;     // line 1 (never set when it is empty)
    QStringList captions;               // captions of slots 0.. that were reached
    std::optional<QString> adTitle;     // line 43
    std::optional<QString> sponsorLink; // line 44
    std::optional<QString> adMessage;   // line 45
};

// The caption shown for a wire name: every "_" becomes a blank, outer blanks removed.
QString CaptionFromWireName(const QString &wireName);

// Reads the file's bytes (UTF-8, lines ended by CR LF). A file that cannot be
// opened is read as nothing: call with std::nullopt.
ProfileRead ReadProfileFile(const std::optional<QByteArray> &bytes);

// The four lines of the update offer, joined by CR LF.
QString OfferProfileUpdateText();
