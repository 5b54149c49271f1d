#pragma once

#include <QObject>

// Owns the program's windows: starts with the splash, and shows the main
// window or the agreement window.
class AppWindows : public QObject
{
    Q_OBJECT

public:
    void start();
};
