#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRegion>

#include <optional>

// The window outline cut from a skin picture. The key colour is the skin's pixel at (0, 0),
// compared on red, green and blue only; every pixel of exactly that colour lies outside the
// window, every other pixel inside.

// One rectangle per run of consecutive non-key pixels, row by row, top to bottom and left to
// right; each one pixel high, its right edge one past the run's last pixel.
QList<QRect> SkinRuns(const QImage &skin);

// The union of SkinRuns as a region in the skin's pixel coordinates, or std::nullopt when every
// pixel has the key colour (the window then keeps its full rectangle).
std::optional<QRegion> BuildSkinRegion(const QImage &skin);
