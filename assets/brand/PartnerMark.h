#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

// The partner's brand mark, drawn by one piece of code wherever it appears:
// the header of the main window's skin and its logo highlight
// (assets/generate), and the launcher's partner banner and icon
// (src/launcher/tools/tellwave-art.cpp).
namespace PartnerMark {

// The whole mark, a magnifier whose lens holds an "N", the brand's name as the
// word mark (its last "x" in orange) and the tag line, with `origin` at its top
// left. At scale 1 it takes the 299 x 55 logo area of the skin; `lit` draws it
// lit up, as the logo highlight shows it.
void draw(QPainter &p, QPointF origin, bool lit, const QString &name);

// The room the mark's drawing takes at scale 1, from its origin.
QSizeF size(const QString &name);

// The magnifier with the "N" alone, its lens of `radius` centred on `lens`.
void drawSymbol(QPainter &p, QPointF lens, double radius, bool lit);

} // namespace PartnerMark
