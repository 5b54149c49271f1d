#include "BrandInfo.h"
#include "FormMain.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Tellwave::VersionInfo info = Tellwave::BrandVersion();
    QApplication::setOrganizationName(info.companyName);
    QApplication::setApplicationName(info.internalName);
    QApplication::setApplicationVersion(info.fileVersion);
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(Tellwave::IconPicture)));

    // The program ends when its window unloads itself.
    Tellwave::FormMain form;
    form.show();
    return app.exec();
}
