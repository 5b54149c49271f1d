#include "startup/AppWindows.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The program ends when its last window has closed.
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quillomat.png")));

    AppWindows windows;
    windows.start();
    return app.exec();
}
