#pragma once

#include <QCursor>
#include <QPoint>

// The pointing hand of the link-style controls, from the 48 x 48 hand picture
// compiled into the program.
QCursor HandCursor();

// The pointer's hot spot in the picture: the tip of the pointing finger.
QPoint HandHotSpot();
