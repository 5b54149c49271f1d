#pragma once

#include <QDir>
#include <QTextStream>

#include <functional>

class QPainter;

// Draws the program icon into a 48 x 48 frame of the painter.
using IconPainter = std::function<void(QPainter &)>;

// Writes the icon for the desktop's icon theme under <assets>/icons/hicolor:
// 48x48/apps/quillomat.png, 256x256/apps/quillomat.png and, where the
// artwork program is built with Qt SVG, scalable/apps/quillomat.svg. Each
// size is drawn anew from the shapes, not scaled from a picture.
bool writeIconTheme(const QDir &assets, const IconPainter &draw, QTextStream &out);
