#pragma once

#include <QString>

class QWidget;

// An empty window title that stays empty on screen. Qt's window systems (X11
// and Windows alike) show the application's name in place of an empty title;
// a zero-width space is a title they leave alone and that shows nothing.
namespace WindowTitle {

// What the window system is given for a window's title.
QString ShownTitle(const QString &title);

// From now on, whenever the window's title is empty (at its creation and at
// every change of title) its native window gets the zero-width title instead.
// The widget's own title stays as it was set, empty included.
void KeepEmptyTitleEmpty(QWidget *window);

} // namespace WindowTitle
