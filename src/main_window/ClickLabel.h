#pragma once

#include <QColor>
#include <QKeySequence>
#include <QLabel>

class QShortcut;

// A label that acts as a button or a link: a press and release of the left
// button on it is a click, and so are Space, Return and Enter while it has the
// keyboard focus. It takes the focus from the keyboard only (Tab, the arrow
// keys of a group, a shortcut), so a mouse user never sees its focus mark.
// Assistive technology sees it as a push button or a link that can be pressed.
class ClickLabel : public QLabel
{
    Q_OBJECT

public:
    // How the label is offered to assistive technology.
    enum class Kind { Button, Link };

    explicit ClickLabel(QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    void setKind(Kind kind) { m_kind = kind; }

    // A key sequence of the label's window that clicks it; shown in its tool
    // tip, after the tool tip's own text. An empty sequence removes it.
    void setShortcut(const QKeySequence &sequence);
    QKeySequence shortcut() const { return m_shortcutKeys; }
    // The tool tip as shown: the label's own tool tip and the shortcut's line.
    QString shownToolTip() const;

    // The colour of the dotted focus mark drawn just inside the label's edge.
    // An invalid colour leaves the mark out (a label that shows its focus
    // otherwise, through focusChanged).
    void setFocusMarkColour(const QColor &colour) { m_focusMark = colour; }
    QColor focusMarkColour() const { return m_focusMark; }

    // What a click does.
    void click();

Q_SIGNALS:
    void clicked();
    void focusChanged(bool hasFocus);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
    Kind m_kind = Kind::Button;
    QColor m_focusMark {0, 0, 102};
    QKeySequence m_shortcutKeys;
    QShortcut *m_shortcut = nullptr;
};
