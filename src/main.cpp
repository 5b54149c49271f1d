#include "startup/AppWindows.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    AppWindows windows;
    windows.start();
    return app.exec();
}
