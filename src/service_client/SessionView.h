#pragma once

#include <QString>

// What a view of the submission session shows and asks. The session runs the
// submission and the profile update from the command to the handled reply and
// calls these, in the order the user sees them:
//
//   showStatusWarning                          the run's first exchange goes out unencrypted
//   SetBusy(true), setStatusTicking(true)      a request starts
//   showMessage / askYesNo                     a step has something to say or ask (after a
//                                              submission's results, its page list is fetched
//                                              first when the reply names one; the busy state
//                                              lasts until the report is written)
//   openTarget                                 the user agreed to open the report or a link
//   showProfile, showTickStates                Profiles.dat was read; the update ticked every engine
//   setStatusTicking(false), ShowSelectedCount the status line returns to the count
//   SetBusy(false)                             the request is over
//
// An exchange that fails (the service cannot be reached, the connection breaks
// off, the TLS handshake fails, no byte comes within the answer limit, the
// reply cannot be used) ends with SetBusy(false), setStatusTicking(false), a
// message naming the service's address and the cause, and ShowSelectedCount.
// Every request that gets a close from the service ends with the status line
// stopped, the count shown again and the busy state off, whether its reply
// was handled or a step failed (then a message names what went wrong).
//
// Every text comes from the session; the view only puts it where the user
// sees it. The main window implements it with its controls, message boxes and
// the shell; a program without a window with standard output and error; a
// test with a recorder.
class SessionView
{
public:
    virtual ~SessionView() = default;
    // The wait cursor and the busy bar.
    virtual void SetBusy(bool on) = 0;
    // The periodic status line (the socket's state, SocketStateText) runs or
    // stops; on stopping it shows the socket's last state once more.
    virtual void setStatusTicking(bool on) = 0;
    // A warning for the status line, shown once per run: it stays in view
    // while the exchange it was given for runs (the socket states do not
    // replace it) and goes when the status line stops.
    virtual void showStatusWarning(const QString &text) = 0;
    // The selection count is shown again: the session's selectedCountText().
    virtual void ShowSelectedCount() = 0;
    // A message with the program's title and an OK button.
    virtual void showMessage(const QString &text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(const QString &text, const QString &caption) = 0;
    // A file or web address handed to the desktop.
    virtual void openTarget(const QString &target) = 0;
    // Profiles.dat was read: the captions of the session's engine slots and
    // its profile (version, sponsor lines) may have changed.
    virtual void showProfile() = 0;
    // The session changed tick states (Check All, Uncheck All, App.ini, an
    // applied update): its engine slots' states and the count are to be shown.
    virtual void showTickStates() = 0;
};
