#include "main_window/EngineCaptions.h"

#include "desktop/Faces.h"
#include "desktop/PlainText.h"

#include <QCheckBox>

#include <algorithm>

namespace {
// A check box takes "&" for the mark of an access key.
QString CheckBoxText(const QString &caption)
{
    QString text = caption;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
} // namespace

void ShowEngineCaptions(const QList<QCheckBox *> &boxes, const QStringList &captions, const QFont &face)
{
    const qsizetype count = std::min(boxes.size(), captions.size());
    if (count == 0)
        return;
    int room = Faces::CaptionRoom(boxes.first());
    for (qsizetype slot = 1; slot < count; ++slot)
        room = std::min(room, Faces::CaptionRoom(boxes.at(slot)));
    const QFont font = Faces::Fitted(face, captions.mid(0, count), room, Faces::SmallestCaptionSize);
    for (qsizetype slot = 0; slot < count; ++slot) {
        QCheckBox *box = boxes.at(slot);
        const QString &caption = captions.at(slot);
        const QString shown = Faces::Elided(font, caption, room);
        box->setFont(font);
        box->setText(CheckBoxText(shown));
        box->setToolTip(shown == caption ? QString() : PlainText::ToolTip(caption));
    }
}
