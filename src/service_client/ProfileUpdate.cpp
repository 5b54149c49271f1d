#include "service_client/ProfileUpdate.h"

#include "profiles/EngineSlot.h"
#include "shared/TextFile.h"
#include "shared/TextRules.h"
#include "wire/TextCoding.h"
#include "wire/WireContract.h"

namespace {

// The page's text between two byte positions, in the page's coding.
QString PageText(const QByteArray &page, qsizetype start, qsizetype length, bool utf8Page)
{
    const QByteArrayView bytes = QByteArrayView(page).sliced(start, length);
    return utf8Page ? QString::fromUtf8(bytes) : TextFile::FromWindows1252(bytes);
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

QString PageMarkerValue(const QByteArray &page, const QByteArray &lowerPage, QByteArrayView marker,
                        QStringList *unclosed, bool utf8Page)
{
    const qsizetype at = lowerPage.indexOf(marker.toByteArray().toLower());
    if (at < 0)
        return QString();
    const qsizetype start = at + marker.size();
    const qsizetype end = lowerPage.indexOf(Wire::MarkerEnd, start);
    if (end < 0) {
        if (unclosed)
            unclosed->append(QString::fromLatin1(marker));
        return QString();
    }
    return PageText(page, start, end - start, utf8Page);
}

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
        const QString name = PageText(replyPage, start, end - start, utf8Page);
        const qsizetype length = CharacterCount(name);
        if (length == 0 || length > Wire::MaxWireNameLength)
            break;
        page.names.append(name);
        from = end; // the next search starts at the `"` of `" VALUE`
    }

    const QByteArray lowerPage = replyPage.toLower();
    page.title = PageMarkerValue(replyPage, lowerPage, Wire::TitleMarker, &page.unclosedMarkers, utf8Page);
    page.link = PageMarkerValue(replyPage, lowerPage, Wire::LinkMarker, &page.unclosedMarkers, utf8Page);
    page.message = PageMarkerValue(replyPage, lowerPage, Wire::MessageMarker, &page.unclosedMarkers, utf8Page);
    page.adType = PageMarkerValue(replyPage, lowerPage, Wire::AdTypeMarker, &page.unclosedMarkers, utf8Page);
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
