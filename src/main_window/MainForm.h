#pragma once

#include "service_client/SessionView.h"
#include "service_client/SubmissionSession.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>

class ClickLabel;
class QAction;
class QCheckBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QTimer;

// The skinned main window: the engine panel with the inputs and a check box
// for each of the session's engine slots, the skin with its command labels
// and the sponsor lines. It draws, asks and forwards: the submission, the
// update, the engine slots and the profile live in its SubmissionSession,
// which tells it what to show. The constructor builds the window (colours,
// layout, skin region); the caller shows it and then calls loadDataFiles().
class MainForm : public QWidget, private SessionView
{
    Q_OBJECT

public:
    // serviceAddress: where the session's requests go (the run's choice, see ChooseServiceAddress).
    explicit MainForm(const QString &serviceAddress, QWidget *parent = nullptr);
    ~MainForm() override;

    // The first start, once the window is on screen: LoadProfiles (which
    // offers the update when no usable profile is there), then LoadSettings.
    void loadDataFiles();

    // The design's procedures, each forwarding to the session and showing
    // what it returns.
    void StartRequest(OperationKind kind);
    void StartProfileUpdate();
    void SubmitSite();
    void ShowSelectedCount() override;
    void CheckAllEngines();
    void UncheckAllEngines();
    void LoadProfiles();
    void OfferProfileUpdate();
    void LoadSettings();
    void SaveSettings();

    // Commands and links.
    void runSearch();
    void openPartnerHomePage();
    void openSponsorLink();

    SubmissionSession &session() { return m_session; }
    QString SponsorLink() const { return m_session.profile().sponsorLink.value_or(QString()); }
    QList<QCheckBox *> engineBoxes() const { return ChkSearchEngine; }

Q_SIGNALS:
    // "?" or the About menu entry: the about window is to be shown.
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // SessionView
    void SetBusy(bool on) override;
    void setStatusTicking(bool on) override;
    void showStatusWarning(const QString &text) override;
    void showMessage(const QString &text) override;
    bool askYesNo(const QString &text, const QString &caption) override;
    void openTarget(const QString &target) override;
    void showProfile() override;
    void showTickStates() override;

    // The colour slots filled at construction.
    struct Palette
    {
        QColor clrPanelBack, clrPanelText, clrSkinText;
        QColor clrButtonBack, clrButtonText, clrButtonHoverBack, clrButtonHoverText;
        QColor clrCommandBack, clrCommandText, clrCommandHoverBack, clrCommandHoverText;
        QColor clrLink, clrLinkHover;
    };

    void buildControls();
    void buildKeyboardAccess();
    void nameControls();
    bool moveAmongEngines(QCheckBox *box, QKeyEvent *event);
    void buildMenus();
    void construct();
    void timWinSkTick();
    void showSocketState();
    void applyHover(const QString &movedOver);
    void setColours(QWidget *widget, const QColor &back, const QColor &text);
    void centreWindow();
    // Puts the box of a slot in the state (a greyed box is a three-state one).
    void showTickState(int slot, TickState state);

    Palette m_palette;
    QImage m_skin;
    SubmissionSession m_session;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_statusWarningShown = false; // the status line holds a warning until it stops ticking
    int m_engineRows = 0;              // rows of a full column of engine boxes

    // Controls of the window itself.
    QLabel *picMainSkin = nullptr;
    QFrame *FrameSE = nullptr;
    QTimer *timWinSk = nullptr;
    // Controls on the skin.
    ClickLabel *Picture1 = nullptr;
    ClickLabel *lblProvidedBy = nullptr;
    QLabel *Bar1 = nullptr;
    QLabel *lblCount = nullptr;
    ClickLabel *lblAbout = nullptr;
    ClickLabel *lblExit = nullptr;
    ClickLabel *Label2 = nullptr;
    // Controls in the engine panel.
    QLabel *lblURL = nullptr;
    QLabel *lblhttp = nullptr;
    QLineEdit *tbSubmit = nullptr;
    QLabel *lblEmail = nullptr;
    QLineEdit *tbEmail = nullptr;
    ClickLabel *lblGo = nullptr;
    QList<QFrame *> Lines;
    QList<QCheckBox *> ChkSearchEngine;
    ClickLabel *lblUpdate = nullptr;
    ClickLabel *lblCheckAll = nullptr;
    ClickLabel *lblUncheckAll = nullptr;
    QLabel *Label1 = nullptr;
    ClickLabel *lblNorvexa = nullptr;
    QLineEdit *tbSearchNorvexa = nullptr;
    ClickLabel *lblSearch = nullptr;
    ClickLabel *lblAdTitle = nullptr;
    QLabel *lblAdMessage = nullptr;
    // The hidden menus.
    QMenu *mnuFile = nullptr;
    QMenu *mnuTopAbout = nullptr;
};
