#pragma once

#include "profiles/EngineSlots.h"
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

// The skinned main window: the engine panel with the inputs and the engine
// slots (a check box for each value of its EngineSlots), the skin with its
// command labels and the sponsor lines. It draws, asks and forwards: the
// submission and the update run in its SubmissionSession, which tells it what
// to show. Its construction (colours,
// layout, skin region, profiles and settings) runs in the constructor; the
// caller shows it.
class MainForm : public QWidget, private SessionView
{
    Q_OBJECT

public:
    explicit MainForm(QWidget *parent = nullptr);
    ~MainForm() override;

    // Where the exchanges go: the build's ServiceAddress unless replaced for the run
    // (--service, QUILLOMAT_SERVICE) or by a test.
    static QString ServiceAddress();
    static void setServiceAddress(const QString &serviceAddress);

    // Exchanges with the service. StartRequest takes "Submission" or "Update"
    // (an empty text is a submission) and refuses any other kind with a message.
    void StartRequest(const QString &kind);
    void StartProfileUpdate();
    void SubmitSite();

    // Engine slots, profiles and settings.
    void ShowSelectedCount();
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
    QString SponsorLink() const { return m_sponsorLink; }
    QList<QCheckBox *> engineBoxes() const { return ChkSearchEngine; }
    const EngineSlots &engineSlots() const { return m_slots; }

Q_SIGNALS:
    // "?" or the About menu entry: the about window is to be shown.
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // SessionView
    void setBusy(bool on) override;
    void setStatusTicking(bool on) override;
    void showSelectedCount() override { ShowSelectedCount(); }
    void showMessage(const QString &text) override;
    bool askYesNo(const QString &text, const QString &caption) override;
    void openTarget(const QString &target) override;
    void profileApplied() override;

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
    void setTickState(int slot, int state);

    Palette m_palette;
    QImage m_skin;
    EngineSlots m_slots;
    SubmissionSession m_session;
    QString m_profileVersion;
    QString m_sponsorLink;
    QPoint m_dragOffset;
    bool m_dragging = false;
    int m_engineRows = 0; // rows of a full column of engine boxes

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
