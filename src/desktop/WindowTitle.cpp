#include "desktop/WindowTitle.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

const QChar ZeroWidthSpace(0x200B);
const char *const KeeperName = "emptyTitleKeeper";

class EmptyTitleKeeper : public QObject
{
public:
    explicit EmptyTitleKeeper(QWidget *window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(QLatin1String(KeeperName));
        m_window->installEventFilter(this);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The widget hands its title to the native window when it is created
        // (before it is shown) and when the title changes; both come first.
        if (watched == m_window
            && (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::Show
                || event->type() == QEvent::WinIdChange))
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        QWindow *handle = m_window->windowHandle();
        if (handle && m_window->windowTitle().isEmpty() && handle->title() != WindowTitle::ShownTitle(QString()))
            handle->setTitle(WindowTitle::ShownTitle(QString()));
    }

    QWidget *m_window;
};

} // namespace

namespace WindowTitle {

QString ShownTitle(const QString &title) { return title.isEmpty() ? QString(ZeroWidthSpace) : title; }

void KeepEmptyTitleEmpty(QWidget *window)
{
    if (window && !window->findChild<QObject *>(QLatin1String(KeeperName), Qt::FindDirectChildrenOnly))
        new EmptyTitleKeeper(window);
}

} // namespace WindowTitle
