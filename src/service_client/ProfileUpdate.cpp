#include "service_client/ProfileUpdate.h"

#include "profiles/EngineSlot.h"
#include "shared/TextFile.h"
#include "shared/TextRules.h"
#include "wire/MarkerReader.h"
#include "wire/TextCoding.h"
#include "wire/WireContract.h"

#include <optional>

namespace {

// Bytes of the page as text, in the page's coding.
QString PageText(QByteArrayView bytes, bool utf8Page)
{
    return utf8Page ? QString::fromUtf8(bytes) : TextFile::FromWindows1252(bytes);
}

// A sponsor marker's value as text; empty when the marker is missing, and
// also when it is not closed, which unclosed then lists.
QString SponsorMarkerText(const Wire::MarkerReader &reader, QByteArrayView marker, bool utf8Page, QStringList *unclosed)
{
    bool open = false;
    const std::optional<QByteArrayView> value = reader.value(marker, &open);
    if (open)
        unclosed->append(QString::fromLatin1(marker));
    return value ? PageText(*value, utf8Page) : QString();
}

// Characters, not bytes and not UTF-16 units.
qsizetype CharacterCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++count;
    }
    return count;
}

} // namespace

UpdatePage ParseUpdatePage(const QByteArray &replyPage)
{
    UpdatePage page;
    // The whole page is read as UTF-8 when it is valid UTF-8, else as Windows-1252.
    const bool utf8Page = TextFile::IsUtf8(replyPage);

    // Engine names: after the key up to the next `" VALUE`, letter for letter.
    // The first name that is empty or longer than 20 characters ends the scan.
    qsizetype from = 0;
    for (;;) {
        const qsizetype key = replyPage.indexOf(Wire::EngineNameKey, from);
        if (key < 0)
            break;
        const qsizetype start = key + Wire::EngineNameKey.size();
        const qsizetype end = replyPage.indexOf(Wire::EngineNameEnd, start);
        if (end < 0)
            break;
        // No character takes more than four bytes: a longer stretch is no name.
        if (end - start > 4 * Wire::MaxWireNameLength)
            break;
        const QString name = PageText(QByteArrayView(replyPage).sliced(start, end - start), utf8Page);
        const qsizetype length = CharacterCount(name);
        if (length == 0 || length > Wire::MaxWireNameLength)
            break;
        page.names.append(name);
        from = end; // the next search starts at the `"` of `" VALUE`
    }

    const Wire::MarkerReader reader(replyPage);
    page.title = SponsorMarkerText(reader, Wire::TitleMarker, utf8Page, &page.unclosedMarkers);
    page.link = SponsorMarkerText(reader, Wire::LinkMarker, utf8Page, &page.unclosedMarkers);
    page.message = SponsorMarkerText(reader, Wire::MessageMarker, utf8Page, &page.unclosedMarkers);
    page.adType = SponsorMarkerText(reader, Wire::AdTypeMarker, utf8Page, &page.unclosedMarkers);
    return page;
}

QByteArray ProfilesFileBytes(const QString &dateTime, const UpdatePage &page)
{
    QStringList lines;
    lines.reserve(page.names.size() + 6);
    lines.append(OneLine(dateTime));
    for (const QString &name : page.names)
        lines.append(OneLine(name));
    lines.append(QString());
    lines.append(OneLine(page.title));
    lines.append(OneLine(page.link));
    lines.append(OneLine(page.message));
    lines.append(OneLine(page.adType));
    return TextFile::JoinLines(lines);
}

bool IsWebAddress(const QString &text)
{
    return StartsWithIgnoringAsciiCase(text, QLatin1String("http://"))
        || StartsWithIgnoringAsciiCase(text, QLatin1String("https://"));
}

QString PopupQuestion(const UpdatePage &page)
{
    return page.message + QStringLiteral("\r\nWould you like to go to ") + page.link + QStringLiteral(" now?");
}

QString RefusedUpdateMessage(int nameCount)
{
    return QStringLiteral("The update from the submission service named %1 %2 instead of %3. "
                          "The engine profiles were not changed.")
        .arg(nameCount)
        .arg(nameCount == 1 ? QStringLiteral("search engine") : QStringLiteral("search engines"))
        .arg(EngineSlotCount);
}
