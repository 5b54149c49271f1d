#include "shared/MsgBox.h"

#include <QMessageBox>

namespace {
MsgBox::Handler &currentHandler()
{
    static MsgBox::Handler handler;
    return handler;
}
} // namespace

namespace MsgBox {

Answer show(const QString &text, const QString &caption, Buttons buttons, QWidget *parent)
{
    if (currentHandler())
        return currentHandler()(Request{text, caption, buttons});

    QMessageBox box(parent);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(caption);
    box.setText(text);
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

void setHandler(Handler handler) { currentHandler() = std::move(handler); }

} // namespace MsgBox
