#pragma once

#include <QList>
#include <QMargins>
#include <QSize>
#include <QWidget>

class ClickLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class StartupHost;

// The agreement window, which is also the about window. It opens in the about
// layout, or in the agreement layout when no acceptance file can be read.
// Whether acceptance is on record is held in the window title alone: a title
// that begins with "EULA" means accepted.
class frmAbout : public QWidget
{
    Q_OBJECT

public:
    // Outer sizes of the two layouts. The client area follows from them and the
    // frame of a fixed dialog: 3-pixel borders and a 22-pixel caption.
    static constexpr int OuterWidth = 388;
    static constexpr int AboutOuterHeight = 316;
    static constexpr int AgreementOuterHeight = 423;
    static constexpr QMargins DialogFrame {3, 25, 3, 3};

    // Creates the window and runs its load sequence.
    explicit frmAbout(StartupHost &host, QWidget *parent = nullptr);
    ~frmAbout() override;

    // The outer size the current layout asks for.
    QSize outerSize() const { return m_outerSize; }
    bool acceptanceOnRecord() const;

    // Switches to the agreement layout and fills the agreement text.
    void ShowAgreement();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildAboutLayout();
    void buildAgreementControls();
    void fillAboutLabels();
    void loadAcceptance();
    void setOuterSize(const QSize &outer);
    void continueClicked();

    StartupHost &m_host;
    QSize m_outerSize;
    ClickLabel *m_copyright = nullptr;
    QList<QWidget *> m_aboutControls; // covered by the agreement text in the agreement layout
    QPlainTextEdit *m_eula = nullptr;
    QRadioButton *m_accept = nullptr;
    QRadioButton *m_decline = nullptr;
    QPushButton *m_continue = nullptr;
};
