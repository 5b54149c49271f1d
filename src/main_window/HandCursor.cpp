#include "main_window/HandCursor.h"

#include "main_window/SharpPictures.h"

#include <QGuiApplication>
#include <QPixmap>

QPoint HandHotSpot() { return QPoint(7, 1); }

QCursor HandCursor()
{
    // The hot spot is in the picture's logical pixels, at either size of it.
    const QPoint hotSpot = HandHotSpot();
    const QPixmap hand = SharpPixmap(QStringLiteral(":/hand.png"), qApp->devicePixelRatio());
    return QCursor(hand, hotSpot.x(), hotSpot.y());
}
