#pragma once

#include <QColor>
#include <QRect>
#include <Qt>

class QFrame;
class QLabel;
class QWidget;

// Building blocks shared by the splash and the agreement/about window, which are
// laid out in fixed pixel positions.
namespace StartupWidgets {

// The grey of the drop shadows and the light grey of the separator lines.
inline const QColor ShadowGrey {128, 128, 128};
inline const QColor LineGrey {224, 224, 224};

// A transparent label at geometry, text aligned to the top as the layouts expect.
QLabel *Label(QWidget *parent, const char *name, const QRect &geometry, Qt::Alignment horizontal = Qt::AlignLeft);
void SetTextColour(QWidget *widget, const QColor &colour);

// Sets the text of the form's label of that name, where there is one.
void SetLabelText(QWidget *form, const char *name, const QString &text);
// The labels the splash and the about window share: the company name and the
// program's title (each with its shadow), the copyright line and the terms line.
void FillBrandLabels(QWidget *form);

// A one-pixel horizontal line from x1 to x2 at y. All lines of one window share a name.
QFrame *HorizontalLine(QWidget *parent, const char *name, int x1, int x2, int y);

} // namespace StartupWidgets
