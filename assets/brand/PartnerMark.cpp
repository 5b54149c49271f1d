#include "PartnerMark.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QRadialGradient>
#include <QStringList>

#include <algorithm>

namespace {

const QColor Orange(247, 139, 30);

QFont markFont(int pixelSize, QFont::Weight weight)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Where the word mark starts and stands.
constexpr double WordLeft = 55.0;
constexpr double WordBaseline = 37.0;

// The name in three parts: before its last "x", the "x", and after it.
QStringList wordParts(const QString &name)
{
    const qsizetype accent = name.lastIndexOf(QLatin1Char('x'), -1, Qt::CaseInsensitive);
    if (accent < 0)
        return {name, QString(), QString()};
    return {name.left(accent), name.mid(accent, 1), name.mid(accent + 1)};
}

double wordEnd(const QString &name)
{
    const QFontMetricsF fm(markFont(35, QFont::Bold));
    double x = WordLeft;
    for (const QString &part : wordParts(name))
        x += fm.horizontalAdvance(part);
    return x;
}

} // namespace

namespace PartnerMark {

void drawSymbol(QPainter &p, QPointF lens, double r, bool lit)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Handle of the magnifier, down to the right.
    QPen handle(lit ? QColor(255, 214, 120) : QColor(236, 150, 42), 6.5 * r / 17.5, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(QPointF(lens.x() + r * 0.72, lens.y() + r * 0.72), QPointF(lens.x() + r * 1.28, lens.y() + r * 1.28));
    p.setPen(QPen(QColor(255, 255, 255, lit ? 170 : 90), 1.4 * r / 17.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(lens.x() + r * 0.80, lens.y() + r * 0.70), QPointF(lens.x() + r * 1.20, lens.y() + r * 1.10));

    // Lens: an orange disc inside a white ring.
    QRadialGradient disc(lens - QPointF(5, 6) * (r / 17.5), r * 1.3);
    if (lit) {
        disc.setColorAt(0.0, QColor(255, 226, 130));
        disc.setColorAt(0.6, QColor(255, 170, 50));
        disc.setColorAt(1.0, QColor(246, 128, 24));
    } else {
        disc.setColorAt(0.0, QColor(255, 190, 90));
        disc.setColorAt(0.6, Orange);
        disc.setColorAt(1.0, QColor(205, 92, 16));
    }
    p.setPen(QPen(lit ? QColor(255, 255, 255) : QColor(236, 244, 250), 3.0 * r / 17.5));
    p.setBrush(disc);
    p.drawEllipse(lens, r, r);
    // Glint on the lens.
    const double inset = 4.0 * r / 17.5;
    p.setPen(QPen(QColor(255, 255, 255, lit ? 230 : 150), 1.6 * r / 17.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(lens.x() - r + inset, lens.y() - r + inset, 2 * r - 2 * inset, 2 * r - 2 * inset), 100 * 16,
              60 * 16);

    // The "N" in the lens.
    p.setFont(markFont(qRound(22 * r / 17.5), QFont::Black));
    p.setPen(QColor(255, 255, 255));
    p.drawText(QRectF(lens.x() - r, lens.y() - r + 0.5, 2 * r, 2 * r), Qt::AlignCenter, QStringLiteral("N"));
    p.restore();
}

void draw(QPainter &p, QPointF origin, bool lit, const QString &name)
{
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    drawSymbol(p, QPointF(27.0, 24.0), 17.5, lit);

    // Word mark: white, its last "x" orange.
    const QFont word = markFont(35, QFont::Bold);
    p.setFont(word);
    const QFontMetricsF fm(word);
    double x = WordLeft;
    const QColor wordColour = lit ? QColor(255, 255, 255) : QColor(240, 246, 252);
    const QColor xColour = lit ? QColor(255, 200, 90) : Orange;
    const QColor colours[3] = {wordColour, xColour, wordColour};
    const QStringList parts = wordParts(name);
    for (int i = 0; i < 3; ++i) {
        // Soft shadow under the letters.
        p.setPen(QColor(0, 10, 25, 110));
        p.drawText(QPointF(x + 1.5, WordBaseline + 2.0), parts.at(i));
        p.setPen(colours[i]);
        p.drawText(QPointF(x, WordBaseline), parts.at(i));
        x += fm.horizontalAdvance(parts.at(i));
    }

    // Tag line, spaced out to the width of the word mark.
    const QString tagText = QStringLiteral("SEARCH THE WEB");
    QFont tag = markFont(9, QFont::Bold);
    const double tagLeft = 58.0;
    const double plain = QFontMetricsF(tag).horizontalAdvance(tagText);
    const double spacing = (x - 3.0 - tagLeft - plain) / double(tagText.size() - 1);
    tag.setLetterSpacing(QFont::AbsoluteSpacing, std::max(0.0, spacing));
    p.setFont(tag);
    p.setPen(lit ? QColor(224, 248, 255) : QColor(140, 205, 230));
    p.drawText(QPointF(tagLeft, 51.0), tagText);
    p.restore();
}

QSizeF size(const QString &name) { return QSizeF(wordEnd(name) + 2.0, 55.0); }

} // namespace PartnerMark
