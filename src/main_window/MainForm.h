#pragma once

#include <QWidget>

// The skinned main window. Its construction (colours, layout, skin region,
// profiles and settings) runs in the constructor; the caller shows it.
class MainForm : public QWidget
{
    Q_OBJECT

public:
    explicit MainForm(QWidget *parent = nullptr);
    ~MainForm() override;

Q_SIGNALS:
    // "?" or the About menu entry: the about window is to be shown.
    void aboutRequested();
};
