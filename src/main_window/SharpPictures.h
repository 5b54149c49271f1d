#pragma once

#include <QPixmap>
#include <QString>

// The artwork is drawn twice: at its designed size and at twice that size,
// the larger picture's name carrying "@2x" before its suffix (skin.bmp,
// skin@2x.bmp). A window on a screen with more than one device pixel per
// logical pixel shows the larger drawing, marked with device pixel ratio 2, so
// that it takes the same logical room and is drawn at full sharpness.

// "skin@2x.bmp" for "skin.bmp".
QString TwiceSizeName(const QString &path);

// The picture for a device pixel ratio: the twice-size drawing above ratio 1
// where it exists, else the picture itself at ratio 1.
QPixmap SharpPixmap(const QString &path, qreal devicePixelRatio);
