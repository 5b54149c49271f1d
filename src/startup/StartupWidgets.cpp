#include "startup/StartupWidgets.h"

#include "shared/BuildInfo.h"
#include "startup/StartupTexts.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>

namespace StartupWidgets {

void SetLabelText(QWidget *form, const char *name, const QString &text)
{
    if (auto *lbl = form->findChild<QLabel *>(QLatin1String(name)))
        lbl->setText(text);
}

void FillBrandLabels(QWidget *form)
{
    SetLabelText(form, "lblTitle", BuildInfo::CompanyName());
    SetLabelText(form, "lblTitleShad", BuildInfo::CompanyName());
    SetLabelText(form, "lblps", BuildInfo::AppTitle());
    SetLabelText(form, "lblPSShad", BuildInfo::AppTitle());
    SetLabelText(form, "lblCopyright", CopyrightLine(BuildInfo::CompanyName()));
    SetLabelText(form, "lblTOS", TermsLine());
}

QLabel *Label(QWidget *parent, const char *name, const QRect &geometry, Qt::Alignment horizontal)
{
    auto *lbl = new QLabel(parent);
    lbl->setObjectName(QLatin1String(name));
    lbl->setGeometry(geometry);
    lbl->setAlignment(horizontal | Qt::AlignTop);
    lbl->setAutoFillBackground(false);
    return lbl;
}

void SetTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QFrame *HorizontalLine(QWidget *parent, const char *name, int x1, int x2, int y)
{
    auto *line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::NoFrame);
    line->setGeometry(x1, y, x2 - x1, 1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, LineGrey);
    line->setPalette(palette);
    line->setAutoFillBackground(true);
    return line;
}

} // namespace StartupWidgets
