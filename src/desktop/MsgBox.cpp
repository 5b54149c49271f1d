#include "desktop/MsgBox.h"

#include "desktop/PlainText.h"
#include "desktop/WindowTitle.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace {
MsgBox::Handler &CurrentHandler()
{
    static MsgBox::Handler handler;
    return handler;
}

// A message box centred once it has its size: a dialog places itself before
// the box has measured its text, which leaves it up and to the left of the
// middle.
class CentredBox : public QMessageBox
{
public:
    CentredBox(QWidget *owner, const QScreen *screen)
        : QMessageBox(owner)
        , m_screen(screen)
    {
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        QRect area;
        if (const QWidget *owner = parentWidget())
            area = owner->window()->frameGeometry();
        else if (m_screen)
            area = m_screen->availableGeometry();
        if (area.isValid())
            move(area.center() - QPoint(width() / 2, height() / 2));
    }

private:
    const QScreen *m_screen;
};
} // namespace

namespace MsgBox {

std::unique_ptr<QMessageBox> MakeBox(const Request &request, QWidget *parent)
{
    // A parent not yet on screen still lies at its first place, the screen's
    // corner; the box then goes to the middle of the screen instead.
    QWidget *owner = parent && parent->window()->isVisible() ? parent->window() : nullptr;
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    auto box = std::make_unique<CentredBox>(owner, screen);
    box->setIcon(QMessageBox::NoIcon);
    box->setWindowTitle(request.caption);
    WindowTitle::KeepEmptyTitleEmpty(box.get());
    box->setTextFormat(Qt::PlainText);
    box->setText(PlainText::WithLineFeeds(request.text));
    if (request.buttons == Buttons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::Yes);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
    }
    return box;
}

Answer Show(const QString &text, const QString &caption, Buttons buttons, QWidget *parent)
{
    const Request request {text, caption, buttons};
    if (CurrentHandler())
        return CurrentHandler()(request);

    const std::unique_ptr<QMessageBox> box = MakeBox(request, parent);
    const int result = box->exec();
    if (buttons == Buttons::YesNo)
        return result == QMessageBox::Yes ? Answer::Yes : Answer::No;
    return Answer::Ok;
}

void SetHandler(Handler handler) { CurrentHandler() = std::move(handler); }

} // namespace MsgBox
