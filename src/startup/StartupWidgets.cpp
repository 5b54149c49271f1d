#include "startup/StartupWidgets.h"

#include "shared/BuildInfo.h"
#include "startup/StartupTexts.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QStringList>

namespace {
QFont sansSerif(const QStringList &families, qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}
} // namespace

namespace StartupWidgets {

void setLabelText(QWidget *form, const char *name, const QString &text)
{
    if (auto *lbl = form->findChild<QLabel *>(QLatin1String(name)))
        lbl->setText(text);
}

void fillBrandLabels(QWidget *form)
{
    setLabelText(form, "lblTitle", BuildInfo::companyName());
    setLabelText(form, "lblTitleShad", BuildInfo::companyName());
    setLabelText(form, "lblps", BuildInfo::appTitle());
    setLabelText(form, "lblPSShad", BuildInfo::appTitle());
    setLabelText(form, "lblCopyright", CopyrightLine(BuildInfo::companyName()));
    setLabelText(form, "lblTOS", TermsLine());
}

QFont verdana(qreal pointSize, bool bold, bool italic)
{
    // DejaVu Sans descends from Bitstream Vera, which shares Verdana's wide, open shapes.
    QFont font = sansSerif({QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"),
                            QStringLiteral("Bitstream Vera Sans"), QStringLiteral("Tahoma"),
                            QStringLiteral("Liberation Sans")},
                           pointSize, bold);
    font.setItalic(italic);
    return font;
}

QFont msSansSerif(qreal pointSize, bool bold, bool underline)
{
    QFont font = sansSerif({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                            QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")},
                           pointSize, bold);
    font.setUnderline(underline);
    return font;
}

QLabel *label(QWidget *parent, const char *name, const QRect &geometry, Qt::Alignment horizontal)
{
    auto *lbl = new QLabel(parent);
    lbl->setObjectName(QLatin1String(name));
    lbl->setGeometry(geometry);
    lbl->setAlignment(horizontal | Qt::AlignTop);
    lbl->setAutoFillBackground(false);
    return lbl;
}

void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QFrame *horizontalLine(QWidget *parent, const char *name, int x1, int x2, int y)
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
