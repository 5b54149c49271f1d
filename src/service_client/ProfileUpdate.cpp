#include "service_client/ProfileUpdate.h"

#include "shared/EngineSlot.h"
#include "shared/TextFile.h"
#include "shared/TextRules.h"
#include "wire/TextCoding.h"
#include "wire/WireContract.h"

QString PageMarkerValue(const QByteArray &page, const QByteArray &lowerPage, QByteArrayView marker,
                        QStringList *unclosed)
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
    return QString::fromUtf8(page.mid(start, end - start));
}

UpdatePage ParseUpdatePage(const QByteArray &replyPage)
{
    UpdatePage page;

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
        const qsizetype length = end - start;
        if (length == 0 || length > Wire::MaxWireNameLength)
            break;
        page.names.append(QString::fromUtf8(replyPage.constData() + start, length));
        from = end; // the next search starts at the `"` of `" VALUE`
    }

    const QByteArray lowerPage = replyPage.toLower();
    page.title = PageMarkerValue(replyPage, lowerPage, Wire::TitleMarker, &page.unclosedMarkers);
    page.link = PageMarkerValue(replyPage, lowerPage, Wire::LinkMarker, &page.unclosedMarkers);
    page.message = PageMarkerValue(replyPage, lowerPage, Wire::MessageMarker, &page.unclosedMarkers);
    page.adType = PageMarkerValue(replyPage, lowerPage, Wire::AdTypeMarker, &page.unclosedMarkers);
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
    return TextFile::joinLines(lines);
}

bool IsWebAddress(const QString &text)
{
    return StartsWithIgnoringAsciiCase(text, QLatin1String("http://"))
        || StartsWithIgnoringAsciiCase(text, QLatin1String("https://"));
}

QString PopupQuestion(const UpdatePage &page)
{
    return page.message + QStringLiteral("\r\nWould you like to go to ") + page.link
        + QStringLiteral(" now?");
}

QString RefusedUpdateMessage(int nameCount)
{
    return QStringLiteral("The update from the submission service named %1 %2 instead of %3. "
                          "The engine profiles were not changed.")
        .arg(nameCount)
        .arg(nameCount == 1 ? QStringLiteral("search engine") : QStringLiteral("search engines"))
        .arg(EngineSlotCount);
}
