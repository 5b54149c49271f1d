#include "main_window/LiveLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {

class AccessibleLiveLabel : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleLiveLabel(LiveLabel *label)
        : QAccessibleWidget(
            label, label->kind() == LiveLabel::Kind::Status ? QAccessible::StatusBar : QAccessible::ProgressBar)
    {
    }

    LiveLabel *label() const { return static_cast<LiveLabel *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = label()->accessibleName();
            return name.isEmpty() ? label()->text() : name;
        }
        if (t == QAccessible::Value && label()->kind() == LiveLabel::Kind::Status)
            return label()->text();
        return QAccessibleWidget::text(t);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface && label()->kind() == LiveLabel::Kind::Progress)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleValueInterface: the bar's width out of its full width.
    QVariant currentValue() const override { return label()->isVisible() ? label()->width() : 0; }
    void setCurrentValue(const QVariant &) override { }
    QVariant maximumValue() const override { return label()->fullWidth(); }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface *LiveLabelFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("LiveLabel") && object && object->isWidgetType())
        return new AccessibleLiveLabel(static_cast<LiveLabel *>(object));
    return nullptr;
}

} // namespace

LiveLabel::LiveLabel(Kind kind, QWidget *parent)
    : QLabel(parent)
    , m_kind(kind)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LiveLabelFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // A new text is announced by QLabel itself (a name change) as long as the
    // label has no fixed accessible name.
}

void LiveLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (m_kind == Kind::Progress && isVisible()) {
        QAccessibleValueChangeEvent change(this, width());
        QAccessible::updateAccessibility(&change);
    }
}

void LiveLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    if (m_kind == Kind::Progress) {
        QAccessibleValueChangeEvent change(this, width());
        QAccessible::updateAccessibility(&change);
    }
}
