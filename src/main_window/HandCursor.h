#pragma once

#include <QCursor>
#include <QPoint>

// The pointing hand of the link-style controls, from the 48 x 48 hand picture
// compiled into the program, or its 96 x 96 drawing where the screens have two
// device pixels to a logical pixel.
QCursor HandCursor();

// The pointer's hot spot in the picture: the tip of the pointing finger.
QPoint HandHotSpot();
