#pragma once

#include <QList>
#include <QString>

// Hover highlighting of the main window's labels. Labels report no event when the mouse leaves
// them, so highlighting works with mouse moves alone: a move over a button, command or link
// lights it, and a move over the surfaces around them (the engine panel FrameSE, the skin
// picMainSkin) puts them back to rest. The logo highlight Picture1 is shown by a move over the
// hot zone lblProvidedBy and hidden by a move over the skin. No highlight state is kept: each
// move sets the colours anew.

enum class HoverAction {
    Rest,        // the control's rest colours
    Hover,       // the control's hover colours
    ShowPicture, // show the control (the logo highlight)
    HidePicture, // hide the control
};

struct HoverSetting
{
    QString control; // objectName, e.g. "lblExit", "Picture1"
    HoverAction action;

    friend bool operator==(const HoverSetting &, const HoverSetting &) = default;
};

// The settings done, in order, when the mouse moves over the control with this objectName;
// empty for a control without a mouse-move handler (e.g. "Picture1", a check box).
QList<HoverSetting> HoverSettings(const QString &movedOver);

// Which colour family a highlightable control belongs to: the buttons lblExit, lblAbout and
// lblUpdate; the commands lblCheckAll, lblUncheckAll, lblGo and lblSearch; the links lblNorvexa
// and lblAdTitle (only their text colour changes). None for every other control.
enum class HoverFamily { Button, Command, Link, None };
HoverFamily HoverFamilyOf(const QString &control);
