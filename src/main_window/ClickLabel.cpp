#include "main_window/ClickLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyle>
#include <QToolTip>

namespace {

// What assistive technology is told of a ClickLabel: a push button or a link
// named after its caption (or its accessible name), which can be pressed.
class AccessibleClickLabel : public QAccessibleWidget
{
public:
    explicit AccessibleClickLabel(ClickLabel *label)
        : QAccessibleWidget(label, QAccessible::Button)
    {
    }

    ClickLabel *label() const { return static_cast<ClickLabel *>(widget()); }

    // Asked each time: the interface may be made before the label learns its kind.
    QAccessible::Role role() const override
    {
        return label()->kind() == ClickLabel::Kind::Link ? QAccessible::Link : QAccessible::Button;
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            const QString name = label()->accessibleName();
            return name.isEmpty() ? label()->text().trimmed() : name;
        }
        case QAccessible::Description: return label()->accessibleDescription();
        case QAccessible::Accelerator: return label()->shortcut().toString(QKeySequence::NativeText);
        case QAccessible::Help: return label()->shownToolTip();
        default: return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (label()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction() && label()->isEnabled()) {
            label()->click();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }

    QStringList keyBindingsForAction(const QString &actionName) const override
    {
        if (actionName == pressAction() && !label()->shortcut().isEmpty())
            return {label()->shortcut().toString(QKeySequence::NativeText)};
        return QAccessibleWidget::keyBindingsForAction(actionName);
    }
};

QAccessibleInterface *ClickLabelFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("ClickLabel") && object && object->isWidgetType())
        return new AccessibleClickLabel(static_cast<ClickLabel *>(object));
    return nullptr;
}

} // namespace

ClickLabel::ClickLabel(QWidget *parent)
    : QLabel(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(ClickLabelFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setFocusPolicy(Qt::TabFocus);
}

void ClickLabel::setShortcut(const QKeySequence &sequence)
{
    m_shortcutKeys = sequence;
    delete m_shortcut;
    m_shortcut = nullptr;
    if (sequence.isEmpty())
        return;
    m_shortcut = new QShortcut(sequence, this);
    m_shortcut->setContext(Qt::WindowShortcut);
    connect(m_shortcut, &QShortcut::activated, this, &ClickLabel::click);
}

QString ClickLabel::shownToolTip() const
{
    const QString own = toolTip();
    if (m_shortcutKeys.isEmpty())
        return own;
    const QString line = QStringLiteral("Shortcut: ") + m_shortcutKeys.toString(QKeySequence::NativeText);
    if (own.isEmpty())
        return line;
    if (Qt::mightBeRichText(own))
        return own + QStringLiteral("<p>") + line.toHtmlEscaped() + QStringLiteral("</p>");
    return own + QLatin1Char('\n') + line;
}

void ClickLabel::click()
{
    if (isEnabled())
        Q_EMIT clicked();
}

bool ClickLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString shown = shownToolTip();
        auto *help = static_cast<QHelpEvent *>(event);
        if (shown.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), shown, this, QRect(), toolTipDuration());
        return true;
    }
    return QLabel::event(event);
}

void ClickLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ClickLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}

void ClickLabel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if ((event->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) != Qt::NoModifier)
            break;
        event->accept();
        if (!event->isAutoRepeat())
            click();
        return;
    default: break;
    }
    QLabel::keyPressEvent(event);
}

void ClickLabel::focusInEvent(QFocusEvent *event)
{
    QLabel::focusInEvent(event);
    update();
    Q_EMIT focusChanged(true);
}

void ClickLabel::focusOutEvent(QFocusEvent *event)
{
    QLabel::focusOutEvent(event);
    update();
    Q_EMIT focusChanged(false);
}

void ClickLabel::paintEvent(QPaintEvent *event)
{
    if (!pixmap().isNull() || textFormat() != Qt::PlainText) {
        QLabel::paintEvent(event);
    } else {
        // A label that takes the focus lays its text out through a text
        // control, which sits it a little higher; a caption is drawn here as a
        // label without focus draws it, so the picture buttons look as they
        // always have.
        QPainter painter(this);
        drawFrame(&painter);
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        const int align = QStyle::visualAlignment(layoutDirection(), alignment());
        const int flags = align
            | (layoutDirection() == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
        style()->drawItemText(&painter, area, flags, palette(), isEnabled(), text(), foregroundRole());
    }
    if (!hasFocus() || !m_focusMark.isValid() || width() < 3 || height() < 3)
        return;
    // A dotted line one pixel inside the edge, as the desktop marks a focused
    // button, in the colour of the skin it lies on; a logical pixel wide, so it
    // keeps its weight on a screen of more device pixels.
    QPainter painter(this);
    painter.setPen(QPen(m_focusMark, 1.0, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
}
