#pragma once

#include <QFont>
#include <QList>
#include <QStringList>

class QCheckBox;

// Shows each engine's caption in its check box, the box keeping its size. All
// boxes take one size of the face, the largest (down to the smallest caption
// size) at which every caption fits its box; a caption longer still is cut
// with an ellipsis, and its box's tool tip shows it whole.
void ShowEngineCaptions(const QList<QCheckBox *> &boxes, const QStringList &captions, const QFont &face);
