#pragma once

#include "BarMotion.h"

#include <QPixmap>
#include <QWidget>

class QLabel;
class QTimer;

namespace Tellwave {

// The launcher's only window: a small thank-you note that opens the brand's
// web address, lets its bar run and closes itself after about four seconds.
// The constructor builds the controls as designed and then runs the load
// steps, so the address is handed to the shell once per window.
class FormMain : public QWidget
{
    Q_OBJECT

public:
    explicit FormMain(QWidget *parent = nullptr);
    ~FormMain() override;

    // The bar's place in exact twips after the ticks so far.
    BarTwips barTwips() const { return m_bar; }

public Q_SLOTS:
    // Tick of Timer1 (every 30 ms while the window is loaded).
    void Timer1Tick();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void BuildControls();
    void Load();
    void PlaceBar();

    QLabel *m_lblThankYou = nullptr;
    QLabel *m_lblBar = nullptr;
    QLabel *m_label3 = nullptr;
    QLabel *m_label2 = nullptr;
    QLabel *m_barLabel = nullptr;
    QLabel *m_picture1 = nullptr;
    QTimer *m_timer1 = nullptr;
    QPixmap m_background;
    BarTwips m_bar = BarAtStart;
    bool m_unloaded = false;
};

} // namespace Tellwave
