#include "shared/Faces.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// Faces of MS Sans Serif's width, narrowest stand-ins first: the condensed
// DejaVu is the one every Debian desktop has, and sets a caption about as wide
// as MS Sans Serif does.
QStringList msSansSerifFamilies()
{
    return { QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
        QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Helvetica"),
        QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans") };
}

// DejaVu Sans descends from Bitstream Vera, which shares Verdana's wide, open shapes.
QStringList verdanaFamilies()
{
    return { QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Bitstream Vera Sans"),
        QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans") };
}

constexpr qreal SizeStep = 0.25;

bool allFit(const QFont &font, const QStringList &texts, int room)
{
    const QFontMetrics metrics(font);
    for (const QString &text : texts) {
        if (metrics.horizontalAdvance(text) > room)
            return false;
    }
    return true;
}

} // namespace

namespace Faces {

QStringList families(const QString &face)
{
    if (face.compare(Verdana, Qt::CaseInsensitive) == 0)
        return verdanaFamilies();
    QStringList list = msSansSerifFamilies();
    if (face.compare(MsSansSerif, Qt::CaseInsensitive) != 0)
        list.prepend(face);
    return list;
}

QFont font(const QString &face, qreal pointSize, int style)
{
    QFont result;
    result.setFamilies(families(face));
    result.setStyleHint(QFont::SansSerif);
    result.setPointSizeF(pointSize);
    result.setBold((style & Bold) != 0);
    result.setItalic((style & Italic) != 0);
    result.setUnderline((style & Underline) != 0);
    return result;
}

QFont windowDefault()
{
    return font(MsSansSerif, 8.25);
}

QFont fitted(const QFont &font, const QStringList &texts, int room, qreal minimumPointSize)
{
    QFont result = font;
    while (result.pointSizeF() - SizeStep >= minimumPointSize && !allFit(result, texts, room))
        result.setPointSizeF(result.pointSizeF() - SizeStep);
    return result;
}

QString elided(const QFont &font, const QString &text, int room)
{
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, room);
}

int captionRoom(const QAbstractButton *button)
{
    // What the style adds around a caption, measured on a caption wide enough
    // that no minimum width of the style comes into play.
    constexpr int Wide = 1000;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::ContentsType type = QStyle::CT_PushButton;
    if (qobject_cast<const QCheckBox *>(button)) {
        type = QStyle::CT_CheckBox;
    } else if (const auto *push = qobject_cast<const QPushButton *>(button)) {
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (push->isFlat())
            option.features |= QStyleOptionButton::Flat;
    }
    const QSize contents(Wide, button->fontMetrics().height());
    const int around = button->style()->sizeFromContents(type, &option, contents, button).width() - Wide;
    return button->width() - around;
}

void fitCaption(QAbstractButton *button, qreal minimumPointSize)
{
    QString caption = button->text();
    // The access key's mark takes no room; a doubled one is a shown "&".
    caption.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
    caption.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    button->setFont(fitted(button->font(), { caption }, captionRoom(button), minimumPointSize));
}

} // namespace Faces
