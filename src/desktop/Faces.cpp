#include "desktop/Faces.h"

#include <QAbstractButton>
#include <QFontMetrics>

namespace {

// Faces of MS Sans Serif's width, narrowest stand-ins first: the condensed
// DejaVu is the one every Debian desktop has, and sets a caption about as wide
// as MS Sans Serif does.
QStringList MsSansSerifFamilies()
{
    return {QStringLiteral("MS Sans Serif"),
            QStringLiteral("Microsoft Sans Serif"),
            QStringLiteral("Tahoma"),
            QStringLiteral("Arial"),
            QStringLiteral("Liberation Sans"),
            QStringLiteral("Helvetica"),
            QStringLiteral("DejaVu Sans Condensed"),
            QStringLiteral("DejaVu Sans")};
}

// DejaVu Sans descends from Bitstream Vera, which shares Verdana's wide, open shapes.
QStringList VerdanaFamilies()
{
    return {QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans"),
            QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")};
}

constexpr qreal SizeStep = 0.25;

// A text's width as a control measures it for its size hint: the box around
// its drawn pixels, which can lie a pixel or two past its advance.
int TextWidth(const QFontMetrics &metrics, const QString &text)
{
    return metrics.boundingRect(QRect(), Qt::TextSingleLine, text).width();
}

// A button's caption as it shows: the access key's mark takes no room, and a
// doubled one is a shown "&".
QString ShownCaption(const QString &text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text.at(i));
    }
    return shown;
}

bool AllFit(const QFont &font, const QStringList &texts, int room)
{
    const QFontMetrics metrics(font);
    for (const QString &text : texts) {
        if (TextWidth(metrics, text) > room)
            return false;
    }
    return true;
}

} // namespace

namespace Faces {

QStringList Families(const QString &face)
{
    if (face.compare(Verdana, Qt::CaseInsensitive) == 0)
        return VerdanaFamilies();
    QStringList list = MsSansSerifFamilies();
    if (face.compare(MsSansSerif, Qt::CaseInsensitive) != 0)
        list.prepend(face);
    return list;
}

QFont Font(const QString &face, qreal pointSize, int style)
{
    QFont result;
    result.setFamilies(Families(face));
    result.setStyleHint(QFont::SansSerif);
    result.setPointSizeF(pointSize);
    result.setBold((style & Bold) != 0);
    result.setItalic((style & Italic) != 0);
    result.setUnderline((style & Underline) != 0);
    return result;
}

QFont WindowDefault() { return Font(MsSansSerif, 8.25); }

QFont Fitted(const QFont &font, const QStringList &texts, int room, qreal minimumPointSize)
{
    QFont result = font;
    while (result.pointSizeF() - SizeStep >= minimumPointSize && !AllFit(result, texts, room))
        result.setPointSizeF(result.pointSizeF() - SizeStep);
    return result;
}

QString Elided(const QFont &font, const QString &text, int room)
{
    const QFontMetrics metrics(font);
    QString shown = metrics.elidedText(text, Qt::ElideRight, room);
    // Cutting goes by advance; a cut that rounds up past the room is cut again.
    for (int narrower = room - 1; narrower > 0 && TextWidth(metrics, shown) > room; --narrower)
        shown = metrics.elidedText(text, Qt::ElideRight, narrower);
    return shown;
}

int CaptionRoom(const QAbstractButton *button)
{
    // What the button adds around its caption, as its own size hint measures
    // it: the indicator or frame, the margins, and the style's own measure of
    // the text, which can run a pixel past ours.
    const QString shown = ShownCaption(button->text());
    const int around = button->sizeHint().width() - TextWidth(button->fontMetrics(), shown);
    return button->width() - around;
}

void FitCaption(QAbstractButton *button, qreal minimumPointSize)
{
    button->setFont(Fitted(button->font(), {ShownCaption(button->text())}, CaptionRoom(button), minimumPointSize));
}

} // namespace Faces
