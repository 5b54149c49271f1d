#pragma once

#include <QLabel>

// A label whose changes assistive technology is told of as they happen: the
// count line, which is also the status line of an exchange, and the busy bar.
// As a status it is read out as its text changes; as a progress indicator it
// reports its width against its full width as its value.
class LiveLabel : public QLabel
{
    Q_OBJECT

public:
    enum class Kind { Status, Progress };

    explicit LiveLabel(Kind kind, QWidget *parent = nullptr);

    Kind kind() const { return m_kind; }
    // The width at which a progress indicator is full.
    void setFullWidth(int width) { m_fullWidth = width; }
    int fullWidth() const { return m_fullWidth; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Kind m_kind;
    int m_fullWidth = 0;
};
