#pragma once

#include "profiles/EngineSlot.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// App.ini, lines by position: address, e-mail, window top, left and width
// (twips), then the tick state of every engine slot (45 lines for forty slots).
struct SettingsRead
{
    // True only when every line was read and valid. Otherwise the window is
    // centred, and the values below are those read before the failure.
    bool complete = false;
    std::optional<QString> address;
    std::optional<QString> email;
    std::optional<double> top;  // twips
    std::optional<double> left; // twips
    QList<TickState> ticks;     // tick states of slots 0.. that were read validly
};

// Lines are trimmed of blanks. Top and left must be decimal numbers within
// +/-2147483647 twips; the width must round to a 16-bit whole number; a tick
// state is rounded to a whole number (halves to even) and must be 0, 1 or 2
// (Clear, Ticked, Greyed).
// The first line that is missing or fails ends the reading. A file that cannot
// be opened is read as nothing: call with std::nullopt.
SettingsRead ReadSettingsFile(const std::optional<QByteArray> &bytes);

struct SettingsValues
{
    QString address;
    QString email;
    double top = 0;         // twips
    double left = 0;        // twips
    double width = 0;       // twips
    QList<TickState> ticks; // one tick state per engine slot
};

// The file as written: address and e-mail trimmed, numbers as decimal text,
// every line ended by CR LF. Numbers are plain decimal text, never with an
// exponent, whole numbers without a fraction ("-3000", "1234.5").
QByteArray SettingsFileBytes(const SettingsValues &values);
