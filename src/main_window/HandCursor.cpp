#include "main_window/HandCursor.h"

#include <QPixmap>

QPoint HandHotSpot() { return QPoint(7, 1); }

QCursor HandCursor()
{
    const QPoint hotSpot = HandHotSpot();
    return QCursor(QPixmap(QStringLiteral(":/hand.png")), hotSpot.x(), hotSpot.y());
}
