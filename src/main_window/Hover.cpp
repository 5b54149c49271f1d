#include "main_window/Hover.h"

QList<HoverSetting> HoverSettings(const QString &movedOver)
{
    using A = HoverAction;
    auto s = [](const char *control, HoverAction action) {
        return HoverSetting {QString::fromLatin1(control), action};
    };

    // Buttons. "X" resets nothing, so a move from "?" straight onto "X" leaves both lit;
    // the skin strip between them resets all three.
    if (movedOver == QLatin1String("lblExit"))
        return {s("lblExit", A::Hover)};
    if (movedOver == QLatin1String("lblAbout"))
        return {s("lblExit", A::Rest), s("lblAbout", A::Hover), s("lblUpdate", A::Rest)};
    if (movedOver == QLatin1String("lblUpdate"))
        return {s("lblUpdate", A::Hover), s("lblAbout", A::Rest), s("lblExit", A::Rest)};

    // Commands and links light themselves only; the panel's background resets them.
    static const char *const selfLit[] = {"lblCheckAll", "lblUncheckAll", "lblGo",
                                          "lblSearch",   "lblNorvexa",    "lblAdTitle"};
    for (const char *control : selfLit) {
        if (movedOver == QLatin1String(control))
            return {s(control, A::Hover)};
    }

    // The hot zone over the skin's logo shows the highlight picture.
    if (movedOver == QLatin1String("lblProvidedBy"))
        return {s("Picture1", A::ShowPicture)};

    // The engine panel's background puts every command, link and button back to rest.
    if (movedOver == QLatin1String("FrameSE")) {
        return {s("lblCheckAll", A::Rest), s("lblUncheckAll", A::Rest), s("lblAdTitle", A::Rest),
                s("lblNorvexa", A::Rest),  s("lblExit", A::Rest),       s("lblAbout", A::Rest),
                s("lblUpdate", A::Rest),   s("lblGo", A::Rest),         s("lblSearch", A::Rest)};
    }

    // The skin's own surface hides the highlight picture and rests the three buttons.
    if (movedOver == QLatin1String("picMainSkin"))
        return {s("Picture1", A::HidePicture), s("lblExit", A::Rest), s("lblAbout", A::Rest), s("lblUpdate", A::Rest)};

    return {};
}

HoverFamily HoverFamilyOf(const QString &control)
{
    if (control == QLatin1String("lblExit") || control == QLatin1String("lblAbout")
        || control == QLatin1String("lblUpdate"))
        return HoverFamily::Button;
    if (control == QLatin1String("lblCheckAll") || control == QLatin1String("lblUncheckAll")
        || control == QLatin1String("lblGo") || control == QLatin1String("lblSearch"))
        return HoverFamily::Command;
    if (control == QLatin1String("lblNorvexa") || control == QLatin1String("lblAdTitle"))
        return HoverFamily::Link;
    return HoverFamily::None;
}
