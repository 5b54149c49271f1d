#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

class QAbstractButton;

// The faces the windows were drawn with, and the families that stand in for
// them on a desktop that lacks them. Every window takes its fonts from here, so
// one face name gives the same face in the main window, the splash and the
// about window alike.
namespace Faces {

inline const QString MsSansSerif = QStringLiteral("MS Sans Serif");
inline const QString Verdana = QStringLiteral("Verdana");

// The families tried for a face name, best first: the face itself, faces of
// the same width where it is missing, and a generic sans-serif last.
QStringList Families(const QString &face);

enum Style { Plain = 0, Bold = 1, Italic = 2, Underline = 4 };

// The face at the size, in the style (a combination of Style values).
QFont Font(const QString &face, qreal pointSize, int style = Plain);

// The font of every control whose face is not named: MS Sans Serif 8.25.
QFont WindowDefault();

// The smallest size a caption is shrunk to before it is cut instead.
constexpr qreal SmallestCaptionSize = 7.0;

// The largest size, from the font's own down to minimumPointSize in quarter
// points, at which every one of the texts fits in room pixels; the minimum
// when none does. The face and style stay as they are.
QFont Fitted(const QFont &font, const QStringList &texts, int room, qreal minimumPointSize);

// The text as it fits in room pixels: whole, or cut at the end with an ellipsis.
QString Elided(const QFont &font, const QString &text, int room);

// The pixels a check box or push button leaves for its caption at its present
// width, font and style: its width less what it adds around the caption. (A
// push button's size hint never falls below the style's smallest button; a
// button at least that wide always has room for a caption that short.)
int CaptionRoom(const QAbstractButton *button);

// Shrinks the font of a push button whose fixed caption is wider than the room
// the button leaves for it, down to minimumPointSize.
void FitCaption(QAbstractButton *button, qreal minimumPointSize);

} // namespace Faces
