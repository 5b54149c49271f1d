#include "profiles/ProfileFile.h"

#include "profiles/EngineSlot.h"
#include "shared/TextFile.h"
#include "shared/TextRules.h"

QString CaptionFromWireName(const QString &wireName)
{
    QString caption = wireName;
    caption.replace(QLatin1Char('_'), QLatin1Char(' '));
    // Only blanks are trimmed; tabs and other characters stay.
    return TrimBlanks(caption);
}

ProfileRead ReadProfileFile(const std::optional<QByteArray> &bytes)
{
    ProfileRead read;
    if (!bytes)
        return read;
    const QStringList lines = TextFile::SplitLines(*bytes);
    const qsizetype count = lines.size();

    // Every stop below is the one failure path: what was set before it stays.
    if (count < 1 || lines.at(0).isEmpty())
        return read;
    read.version = lines.at(0);

    for (int slot = 0; slot < EngineSlotCount; ++slot) {
        const qsizetype line = 1 + slot;
        if (line >= count)
            return read;
        read.captions.append(CaptionFromWireName(lines.at(line)));
    }

    // The line after the names is read and dropped; the next three are the
    // sponsor values; the ad type after them is read and dropped.
    constexpr qsizetype titleLine = 1 + EngineSlotCount + 1;
    if (count <= titleLine)
        return read;
    read.adTitle = lines.at(titleLine);
    if (count <= titleLine + 1)
        return read;
    read.sponsorLink = lines.at(titleLine + 1);
    if (count <= titleLine + 2)
        return read;
    read.adMessage = lines.at(titleLine + 2);
    if (count <= titleLine + 3)
        return read;
    read.complete = true;
    return read;
}

QString OfferProfileUpdateText()
{
    return QStringLiteral("You will need to get the latest update of\r\n"
                          "search engine profiles before using this\r\n"
                          "software.  Do you want to get the latest\r\n"
                          "update now?");
}
