// Draws the launcher's pictures: the partner's banner, the sponsor's logo and
// one window icon per branding, each also at twice its size ("@2x"). The
// partner's mark comes from assets/brand,
// the code that draws it in the main window's skin too. The committed PNGs in assets/launcher/ come
// from this program; run it again after changing a brand's name or look:
//
//   cmake --build <build> --target tellwave-art-refresh
//
// or by hand: QT_QPA_PLATFORM=offscreen tellwave-art <folder> <partner> <sponsor>

#include "PartnerMark.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// The launcher window's own colours, so the pictures sit well in it.
const QColor DeepTeal(0, 102, 102);
const QColor PaleYellow(247, 249, 210);
const QColor Blush(255, 192, 192);
const QColor Night(14, 37, 66);

QFont ArtFont(qreal pixelSize, int weight, qreal letterSpacing = 0)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return font;
}

// A magnifying glass: ring centred on `centre`, handle towards the lower right.
void DrawMagnifier(QPainter &p, QPointF centre, qreal radius, qreal stroke, const QColor &colour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    const qreal d = radius * 0.7071;
    const QPointF start = centre + QPointF(d + stroke * 0.35, d + stroke * 0.35);
    pen.setWidthF(stroke * 1.35);
    p.setPen(pen);
    p.drawLine(start, start + QPointF(radius * 0.62, radius * 0.62));
    // A glint inside the lens.
    QPen glint(QColor(255, 255, 255, 150), stroke * 0.45, Qt::SolidLine, Qt::RoundCap);
    p.setPen(glint);
    const qreal r = radius * 0.58;
    p.drawArc(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), 100 * 16, 70 * 16);
    p.restore();
}

// Each picture is drawn at its designed size (scale 1) or at twice it (scale 2); the painter
// works in the design's pixels either way.
QImage PartnerBanner(const QString &name, int scale)
{
    const QRect area(0, 0, 258, 51);
    QImage image(area.size() * scale, QImage::Format_RGB32);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Night blue into the window's teal, so the banner's right edge meets it.
    QLinearGradient sky(0, 0, area.width(), 0);
    sky.setColorAt(0.0, Night);
    sky.setColorAt(0.55, QColor(10, 64, 88));
    sky.setColorAt(1.0, DeepTeal);
    p.fillRect(area, sky);

    // Soft light from the top and a few quiet waves along the bottom.
    QLinearGradient sheen(0, 0, 0, area.height());
    sheen.setColorAt(0.0, QColor(255, 255, 255, 34));
    sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
    p.fillRect(area, sheen);
    for (int i = 0; i < 3; ++i) {
        QPainterPath wave;
        const qreal base = 40 + i * 5;
        wave.moveTo(96, base + 8);
        wave.cubicTo(140, base - 10, 190, base + 12, 258, base - 6 - i * 2);
        p.setPen(QPen(QColor(255, 255, 255, 22 - i * 5), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(wave);
    }

    // The partner's mark, the one the main window's header shows, scaled to
    // the banner's height and kept clear of the search button.
    const QRectF markArea(6, 3, 172, 45);
    const QSizeF mark = PartnerMark::size(name);
    const qreal fit = std::min(markArea.width() / mark.width(), markArea.height() / mark.height());
    p.save();
    p.translate(markArea.left(), markArea.top() + (markArea.height() - mark.height() * fit) / 2);
    p.scale(fit, fit);
    PartnerMark::draw(p, QPointF(0, 0), false, name);
    p.restore();

    // A search button on the right.
    const QRectF button(185, 14, 63, 22);
    QLinearGradient buttonFill(button.topLeft(), button.bottomLeft());
    buttonFill.setColorAt(0.0, QColor(252, 253, 230));
    buttonFill.setColorAt(1.0, QColor(232, 236, 184));
    p.setBrush(buttonFill);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.drawRoundedRect(button, 11, 11);
    p.setFont(ArtFont(10.5, QFont::Bold));
    p.setPen(DeepTeal);
    DrawMagnifier(p, QPointF(196, 24), 3.4, 1.6, DeepTeal);
    p.drawText(button.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Search"));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// The sponsor's mark: a rounded pale tile with the initial and a blush dot.
void DrawSponsorMark(QPainter &p, const QRectF &tile, const QString &initial, const QColor &tileColour,
                     const QColor &letterColour)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal radius = tile.width() * 0.24;
    p.setPen(Qt::NoPen);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0.0, tileColour.lighter(104));
    fill.setColorAt(1.0, tileColour.darker(106));
    p.setBrush(fill);
    p.drawRoundedRect(tile, radius, radius);

    p.setFont(ArtFont(tile.height() * 0.72, QFont::Black));
    p.setPen(letterColour);
    p.drawText(tile.adjusted(-tile.width() * 0.06, tile.height() * 0.02, 0, 0), Qt::AlignCenter, initial);

    const qreal dot = tile.width() * 0.13;
    p.setBrush(Blush);
    p.setPen(QPen(tileColour, tile.width() * 0.04));
    p.drawEllipse(QPointF(tile.right() - tile.width() * 0.2, tile.bottom() - tile.height() * 0.22), dot, dot);
    p.restore();
}

QImage SponsorLogo(const QString &name, int scale)
{
    QImage image(115 * scale, 61 * scale, QImage::Format_RGB32);
    image.fill(DeepTeal);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    DrawSponsorMark(p, QRectF(4, 14, 32, 32), name.left(1).toUpper(), PaleYellow, DeepTeal);

    p.setFont(ArtFont(15, QFont::Bold, -0.3));
    p.setPen(PaleYellow);
    p.drawText(QPointF(41, 30), name);

    p.setFont(ArtFont(7.4, QFont::DemiBold, 2.2));
    p.setPen(Blush);
    p.drawText(QPointF(42, 42), QStringLiteral("SOFTWARE"));

    p.setPen(QPen(QColor(247, 249, 210, 90), 1));
    p.drawLine(QPointF(42, 34.5), QPointF(110, 34.5));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

QImage PartnerIcon(int scale)
{
    QImage image(48 * scale, 48 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 48, 48);
    fill.setColorAt(0.0, Night);
    fill.setColorAt(1.0, DeepTeal);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 10, 10);
    PartnerMark::drawSymbol(p, QPointF(20.5, 20.5), 12.5, false);
    p.end();
    return image;
}

QImage SponsorIcon(const QString &name, int scale)
{
    QImage image(48 * scale, 48 * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(scale, scale);
    DrawSponsorMark(p, QRectF(2, 2, 44, 44), name.left(1).toUpper(), DeepTeal, PaleYellow);
    p.end();
    return image;
}

bool Save(const QImage &image, const QString &path, const char *format)
{
    if (image.save(path, format))
        return true;
    QTextStream(stderr) << "cannot write " << path << '\n';
    return false;
}

// Window icons are kept to 256 colours. Each channel is rounded to a coarser
// step until the picture needs no more than 256 palette entries; palette
// entries keep their alpha, so the rounded corners stay soft.
QImage ToIndexed(const QImage &source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int step = 1; step <= 64; step *= 2) {
        const auto round = [step](int channel) { return qMin(255, (channel + step / 2) / step * step); };
        QList<QRgb> palette;
        QHash<QRgb, int> indexOf;
        QImage indexed(image.size(), QImage::Format_Indexed8);
        bool fits = true;
        for (int y = 0; fits && y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int alpha = round(qAlpha(line[x]));
                const QRgb colour = alpha == 0
                    ? qRgba(0, 0, 0, 0)
                    : qRgba(round(qRed(line[x])), round(qGreen(line[x])), round(qBlue(line[x])), alpha);
                auto found = indexOf.constFind(colour);
                if (found == indexOf.constEnd()) {
                    if (palette.size() == 256) {
                        fits = false;
                        break;
                    }
                    found = indexOf.insert(colour, int(palette.size()));
                    palette.append(colour);
                }
                indexed.scanLine(y)[x] = uchar(found.value());
            }
        }
        if (fits) {
            indexed.setColorTable(palette);
            return indexed;
        }
    }
    return image.convertToFormat(QImage::Format_Indexed8);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: tellwave-art <output-folder> <partner-name> <sponsor-name>\n";
        return 2;
    }
    const QDir out(args.at(1));
    if (!QDir().mkpath(out.path())) {
        QTextStream(stderr) << "cannot create " << out.path() << '\n';
        return 1;
    }
    const QString partner = args.at(2);
    const QString sponsor = args.at(3);

    bool ok = Save(PartnerBanner(partner, 1), out.filePath(QStringLiteral("partner-banner.png")), "PNG");
    ok = Save(SponsorLogo(sponsor, 1), out.filePath(QStringLiteral("sponsor-logo.png")), "PNG") && ok;
    const QImage partnerMark = PartnerIcon(1);
    const QImage sponsorMark = SponsorIcon(sponsor, 1);
    ok = Save(ToIndexed(partnerMark), out.filePath(QStringLiteral("partner-icon.png")), "PNG") && ok;
    ok = Save(ToIndexed(sponsorMark), out.filePath(QStringLiteral("sponsor-icon.png")), "PNG") && ok;
    ok = Save(partnerMark.convertToFormat(QImage::Format_ARGB32), out.filePath(QStringLiteral("partner-icon.ico")),
              "ICO")
        && ok;
    ok = Save(sponsorMark.convertToFormat(QImage::Format_ARGB32), out.filePath(QStringLiteral("sponsor-icon.ico")),
              "ICO")
        && ok;
    // The same pictures at twice the size, for screens with two device pixels to a logical pixel.
    ok = Save(PartnerBanner(partner, 2), out.filePath(QStringLiteral("partner-banner@2x.png")), "PNG") && ok;
    ok = Save(SponsorLogo(sponsor, 2), out.filePath(QStringLiteral("sponsor-logo@2x.png")), "PNG") && ok;
    ok = Save(ToIndexed(PartnerIcon(2)), out.filePath(QStringLiteral("partner-icon@2x.png")), "PNG") && ok;
    ok = Save(ToIndexed(SponsorIcon(sponsor, 2)), out.filePath(QStringLiteral("sponsor-icon@2x.png")), "PNG") && ok;
    return ok ? 0 : 1;
}
