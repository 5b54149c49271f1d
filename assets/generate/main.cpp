// Draws the artwork of Quillomat's main window:
//   skin.bmp            636 x 469, 24-bit, key colour black outside the rounded frame
//   logo-highlight.bmp  299 x 55, 24-bit, the partner logo of the header, lit up
//   hand.png            48 x 48 with a pointing hand of pointer size at its upper left (hot spot
//                       at the fingertip), transparent elsewhere
//   quillomat.png       48 x 48 program icon
//   *@2x.*              each of the four above drawn again at twice the size, for screens with two
//                       device pixels to a logical pixel; its key pixels are those of the designed
//                       size, each made a 2 x 2 block, so the outline is the same at either size
//   icons/hicolor/      the program icon for the desktop: 48 x 48, 256 x 256 and scalable (icons.cpp)
// Usage: quillomat_artwork <output folder> [<preview folder>]; run with QT_QPA_PLATFORM=offscreen.
// The preview folder, when given, receives PNG copies and enlarged views for looking at them.
// The skin is checked before it is written: the exact key-pixel count and one run of
// frame pixels per row, so the window outline the program cuts from it is the intended one.

#include "PartnerMark.h"

#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include "icons.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int SkinWidth = 636;
constexpr int SkinHeight = 469;
// Key margins outside the frame.
constexpr int MarginLeft = 4;
constexpr int MarginRight = 4;
constexpr int MarginTop = 2;
constexpr int MarginBottom = 1;
// Key pixels the four rounded corners add to the margins, per corner.
constexpr int CornerKeyPixels = 72;
constexpr int ExpectedKeyPixels = 5924;

// Where the main window lays its controls on the skin (pixels).
const QRect LogoArea(14, 12, 299, 55);
const QRect CardArea(22, 86, 582, 366);   // white interior around the engine panel 32,96 561x345
const QRect ButtonPlate(562, 26, 54, 30); // behind "?" 568,32 and "X" 592,32 (17 x 17 each)
const QRect BarTrack(399, 71, 152, 6);    // busy bar 400,72 150x4

// The partner whose mark the header shows.
const QString PartnerName = QStringLiteral("Norvexa");

const QColor KeyColour(0, 0, 0);
const QColor Outline(7, 22, 40);
const QColor Gold(254, 203, 2);

// The frame outline's corner, one value per row from the outermost row inwards: how many
// pixels of that row lie outside the frame beyond the side margin. The rows follow a circle
// of radius Radius; the rounding threshold is chosen so the corner holds exactly
// CornerKeyPixels key pixels.
struct Corner
{
    double radius = 0;
    std::vector<int> cuts;
};

Corner cornerProfile()
{
    for (double radius = 18.0; radius <= 19.0; radius += 0.05) {
        for (double threshold = 0.0; threshold < 1.0; threshold += 0.005) {
            Corner corner {radius, {}};
            int sum = 0;
            for (int row = 0; row < int(std::ceil(radius)); ++row) {
                const double dy = radius - (row + 0.5);
                const double dx = radius - std::sqrt(std::max(0.0, radius * radius - dy * dy));
                const int cut = int(std::floor(dx + threshold));
                corner.cuts.push_back(cut);
                sum += cut;
            }
            if (sum == CornerKeyPixels)
                return corner;
        }
    }
    return {};
}

// The first and one-past-last frame column of row y; empty range for margin rows.
struct RowSpan
{
    int left = 0;
    int right = 0;
};

RowSpan frameSpan(const Corner &corner, int y)
{
    const int top = MarginTop;
    const int bottom = SkinHeight - MarginBottom - 1;
    if (y < top || y > bottom)
        return {0, 0};
    int cut = 0;
    const int fromTop = y - top;
    const int fromBottom = bottom - y;
    const int fromEdge = std::min(fromTop, fromBottom);
    if (fromEdge < int(corner.cuts.size()))
        cut = corner.cuts[size_t(fromEdge)];
    return {MarginLeft + cut, SkinWidth - MarginRight - cut};
}

QFont font(int pixelSize, QFont::Weight weight, const QString &family = QStringLiteral("DejaVu Sans"))
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Blurs the alpha of a premultiplied layer with three box passes and tints it one colour.
QImage glowOf(const QImage &layer, int radius, const QColor &tint)
{
    const int w = layer.width();
    const int h = layer.height();
    std::vector<float> a(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(layer.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[size_t(y) * size_t(w) + size_t(x)] = float(qAlpha(line[x]));
    }
    std::vector<float> tmp(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int xx = x + k;
                    if (xx >= 0 && xx < w)
                        s += a[size_t(y) * size_t(w) + size_t(xx)];
                }
                tmp[size_t(y) * size_t(w) + size_t(x)] = s / float(2 * radius + 1);
            }
        }
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                float s = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int yy = y + k;
                    if (yy >= 0 && yy < h)
                        s += tmp[size_t(yy) * size_t(w) + size_t(x)];
                }
                a[size_t(y) * size_t(w) + size_t(x)] = s / float(2 * radius + 1);
            }
        }
    }
    QImage glow(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(glow.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int alpha = std::clamp(int(a[size_t(y) * size_t(w) + size_t(x)] * 1.6f), 0, 255);
            line[x] = qPremultiply(qRgba(tint.red(), tint.green(), tint.blue(), alpha));
        }
    }
    return glow;
}

// Fades a premultiplied layer to nothing over the last `width` pixels at each edge.
void fadeEdges(QImage &layer, int width)
{
    for (int y = 0; y < layer.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(layer.scanLine(y));
        const int dy = std::min(y, layer.height() - 1 - y);
        for (int x = 0; x < layer.width(); ++x) {
            const int d = std::min({x, layer.width() - 1 - x, dy});
            if (d >= width)
                continue;
            const double f = double(d) / width;
            const QRgb c = line[x];
            line[x] = qRgba(int(qRed(c) * f), int(qGreen(c) * f), int(qBlue(c) * f), int(qAlpha(c) * f));
        }
    }
}

// The quill feather of the product: tip at the origin's lower left, pointing down-left,
// `length` pixels long.
void drawQuill(QPainter &p, QPointF nib, double length, double angleDegrees, const QColor &vane, const QColor &edge,
               const QColor &nibColour)
{
    p.save();
    p.translate(nib);
    p.rotate(angleDegrees);
    const double L = length;
    // The feather lies along the negative y axis, the nib at (0,0).
    QPainterPath feather;
    feather.moveTo(0, -L * 0.16);
    feather.cubicTo(-L * 0.20, -L * 0.40, -L * 0.22, -L * 0.75, 0.0, -L);
    feather.cubicTo(L * 0.16, -L * 0.78, L * 0.14, -L * 0.42, 0, -L * 0.16);
    feather.closeSubpath();
    // Notches in the vane.
    QPainterPath notch;
    notch.moveTo(-L * 0.21, -L * 0.52);
    notch.lineTo(-L * 0.07, -L * 0.47);
    notch.lineTo(-L * 0.20, -L * 0.45);
    notch.closeSubpath();
    notch.moveTo(L * 0.15, -L * 0.62);
    notch.lineTo(L * 0.05, -L * 0.58);
    notch.lineTo(L * 0.14, -L * 0.55);
    notch.closeSubpath();
    feather = feather.subtracted(notch);
    QLinearGradient vaneFill(QPointF(-L * 0.2, 0), QPointF(L * 0.16, 0));
    vaneFill.setColorAt(0.0, vane);
    vaneFill.setColorAt(1.0, vane.darker(118));
    p.setPen(QPen(edge, std::max(0.8, L / 40.0)));
    p.setBrush(vaneFill);
    p.drawPath(feather);
    // Shaft.
    p.setPen(QPen(edge, std::max(0.9, L / 32.0), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -L * 0.05), QPointF(-L * 0.01, -L * 0.93));
    // Nib.
    QPainterPath nibPath;
    nibPath.moveTo(0, L * 0.06);
    nibPath.lineTo(-L * 0.05, -L * 0.17);
    nibPath.lineTo(L * 0.05, -L * 0.17);
    nibPath.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(nibColour);
    p.drawPath(nibPath);
    p.restore();
}

// The logo layer of the header, with a glow behind it when lit. scale is the number of device
// pixels to a pixel of the design; p draws in the design's pixels.
void paintLogo(QPainter &p, bool lit, int scale)
{
    if (lit) {
        // A soft elliptic light behind the logo, and a glow around its shapes; both fade out
        // before the edges of the logo area, so the highlight lies seamlessly on the header.
        QImage layer(LogoArea.size() * scale, QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            QPainter lp(&layer);
            lp.scale(scale, scale);
            PartnerMark::draw(lp, QPointF(0, 0), true, PartnerName);
        }
        QImage glow = glowOf(layer, 3 * scale, QColor(255, 236, 170));
        {
            QPainter gp(&glow);
            gp.scale(scale, scale);
            gp.setCompositionMode(QPainter::CompositionMode_DestinationOver);
            gp.translate(LogoArea.width() / 2.0, LogoArea.height() / 2.0);
            gp.scale(1.0, double(LogoArea.height()) / LogoArea.width());
            QRadialGradient light(QPointF(-20, 0), LogoArea.width() / 2.0);
            light.setColorAt(0.0, QColor(140, 220, 255, 90));
            light.setColorAt(0.6, QColor(100, 190, 245, 35));
            light.setColorAt(1.0, QColor(100, 190, 245, 0));
            gp.setPen(Qt::NoPen);
            gp.setBrush(light);
            gp.drawRect(QRectF(-LogoArea.width(), -LogoArea.width(), 2.0 * LogoArea.width(), 2.0 * LogoArea.width()));
        }
        fadeEdges(glow, 7 * scale);
        glow.setDevicePixelRatio(scale);
        p.drawImage(LogoArea.topLeft(), glow);
    }
    PartnerMark::draw(p, QPointF(LogoArea.topLeft()), lit, PartnerName);
}

// The whole skin, the logo lit or not. Pixels outside the frame are left for the caller to key.
QImage paintSkin(const Corner &corner, bool litLogo, int scale)
{
    QImage img(SkinWidth * scale, SkinHeight * scale, QImage::Format_RGB32);
    img.fill(Outline);
    QPainter p(&img);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QRectF frame(MarginLeft, MarginTop, SkinWidth - MarginLeft - MarginRight,
                       SkinHeight - MarginTop - MarginBottom);
    const double radius = corner.radius;

    // Body: a deep blue that turns to teal towards the header.
    QLinearGradient body(0, frame.top(), 0, frame.bottom());
    body.setColorAt(0.00, QColor(34, 110, 160));
    body.setColorAt(0.17, QColor(14, 62, 108));
    body.setColorAt(0.19, QColor(12, 55, 98));
    body.setColorAt(1.00, QColor(9, 38, 70));
    QPainterPath outer;
    outer.addRoundedRect(frame.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(outer);

    // Gloss over the upper half of the header.
    QLinearGradient gloss(0, frame.top(), 0, frame.top() + 40);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 8));
    QPainterPath glossPath;
    glossPath.addRoundedRect(QRectF(frame.left() + 2, frame.top() + 2, frame.width() - 4, 38), radius - 3, radius - 3);
    p.setBrush(gloss);
    p.drawPath(glossPath);

    // Sweeping light arcs across the right of the header.
    p.save();
    p.setClipPath(outer);
    p.setClipRect(QRectF(0, 0, SkinWidth, 80), Qt::IntersectClip);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < 4; ++i) {
        QColor c(120, 220, 240, 26 - i * 5);
        p.setPen(QPen(c, 10.0 - i * 2));
        p.drawEllipse(QPointF(250 + i * 14, 300 + i * 6), 360.0 - i * 18, 250.0 - i * 12);
    }
    p.restore();

    // Teal accent under the header.
    QLinearGradient accent(frame.left(), 0, frame.right(), 0);
    accent.setColorAt(0.0, QColor(40, 170, 190, 0));
    accent.setColorAt(0.15, QColor(60, 200, 215, 200));
    accent.setColorAt(0.85, QColor(60, 200, 215, 200));
    accent.setColorAt(1.0, QColor(40, 170, 190, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRect(QRectF(frame.left() + 8, 81, frame.width() - 16, 1.5));

    // Edges: a light bevel inside the dark outline.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 215, 240, 110), 1.0));
    p.drawRoundedRect(frame.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    p.setPen(QPen(Outline, 1.2));
    p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    // The white interior: a drop shadow, a blue-grey border, then white.
    for (int i = 4; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 12, 28, 26));
        p.drawRoundedRect(QRectF(CardArea).adjusted(-i + 1, -i + 2, i, i + 1), 7 + i, 7 + i);
    }
    p.setBrush(QColor(255, 255, 255));
    p.setPen(QPen(QColor(120, 160, 195), 1.0));
    p.drawRoundedRect(QRectF(CardArea).adjusted(-0.5, -0.5, 0.5, 0.5), 7, 7);
    p.setPen(QPen(QColor(222, 234, 244), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(CardArea).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    // Only pure white may surround the panel, which is white itself.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(QRectF(CardArea).adjusted(3, 3, -3, -3));

    // The plate the "?" and "X" buttons sit on.
    p.setBrush(QColor(4, 24, 46, 150));
    p.setPen(QPen(QColor(110, 190, 225, 120), 1.0));
    p.drawRoundedRect(QRectF(ButtonPlate).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawRect(QRect(567, 31, 19, 19));
    p.drawRect(QRect(591, 31, 19, 19));

    // Track of the busy bar.
    p.setBrush(QColor(3, 22, 42, 150));
    p.setPen(QPen(QColor(110, 190, 225, 70), 1.0));
    p.drawRoundedRect(QRectF(BarTrack).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);

    // The product title with its quill, above the count line and left of the buttons.
    const QFont title = font(29, QFont::Bold);
    const QFontMetricsF tfm(title);
    const QString quill = QStringLiteral("Quill");
    const QString omat = QStringLiteral("omat");
    const double titleWidth = tfm.horizontalAdvance(quill + omat);
    const double titleLeft = ButtonPlate.left() - 10 - titleWidth;
    const double titleBase = 46.0;
    drawQuill(p, QPointF(titleLeft - 16, titleBase + 2), 38, 32, QColor(250, 252, 255), QColor(20, 60, 100), Gold);
    p.setFont(title);
    p.setPen(QColor(0, 10, 25, 120));
    p.drawText(QPointF(titleLeft + 1.5, titleBase + 2), quill + omat);
    p.setPen(QColor(255, 255, 255));
    p.drawText(QPointF(titleLeft, titleBase), quill);
    p.setPen(Gold);
    p.drawText(QPointF(titleLeft + tfm.horizontalAdvance(quill), titleBase), omat);

    // The partner logo.
    paintLogo(p, litLogo, scale);

    // Footer line in the bottom frame.
    QFont foot = font(9, QFont::Normal);
    foot.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    p.setFont(foot);
    p.setPen(QColor(140, 190, 220));
    p.drawText(QRectF(CardArea.left(), CardArea.bottom() + 3, CardArea.width() - 4, 12),
               Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("search engine submission \u00B7 powered by Norvexa"));
    p.end();
    return img;
}

// Paints the key colour outside the frame and keeps it out of the frame; at scale 2 each pixel
// of the design is a 2 x 2 block.
void applyKey(QImage &img, const Corner &corner, int scale)
{
    for (int y = 0; y < img.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        const RowSpan span = frameSpan(corner, y / scale);
        for (int x = 0; x < img.width(); ++x) {
            if (x / scale < span.left || x / scale >= span.right) {
                line[x] = KeyColour.rgb();
            } else if ((line[x] & 0xFFFFFF) == (KeyColour.rgb() & 0xFFFFFF)) {
                line[x] = qRgb(1, 1, 1);
            }
        }
    }
}

bool checkSkin(const QImage &img, int scale, QTextStream &out)
{
    const QRgb key = img.pixel(0, 0) & 0xFFFFFF;
    int keyPixels = 0;
    bool ok = true;
    for (int y = 0; y < img.height(); ++y) {
        int runs = 0;
        bool inRun = false;
        for (int x = 0; x < img.width(); ++x) {
            const bool isKey = (img.pixel(x, y) & 0xFFFFFF) == key;
            keyPixels += isKey ? 1 : 0;
            if (!isKey && !inRun)
                ++runs;
            inRun = !isKey;
        }
        const bool frameRow = y >= MarginTop * scale && y < img.height() - MarginBottom * scale;
        if (runs != (frameRow ? 1 : 0)) {
            out << "row " << y << " has " << runs << " runs\n";
            ok = false;
        }
    }
    out << "key pixels at scale " << scale << ": " << keyPixels << "\n";
    if (keyPixels != ExpectedKeyPixels * scale * scale) {
        out << "expected " << ExpectedKeyPixels * scale * scale << " key pixels\n";
        ok = false;
    }
    return ok;
}

// The outline of a pointing hand, index finger up, in a 48-unit design square:
// fingertip at the top of the index finger, (17.5, 1.5).
QPainterPath handOutline()
{
    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    auto finger = [&hand](double x, double top, double w, double bottom) {
        QPainterPath f;
        f.addRoundedRect(QRectF(x, top, w, bottom - top), w / 2, w / 2);
        hand = hand.united(f);
    };
    finger(13.5, 1.5, 8.0, 30.0);  // index
    finger(21.5, 15.5, 7.5, 30.0); // middle
    finger(29.0, 17.5, 7.0, 31.0); // ring
    finger(36.0, 20.5, 6.5, 32.0); // little
    // Thumb, bent in from the left.
    QPainterPath thumb;
    thumb.moveTo(14.5, 30.0);
    thumb.cubicTo(11.0, 26.5, 7.5, 22.0, 4.6, 23.8);
    thumb.cubicTo(1.8, 25.6, 3.6, 29.5, 6.0, 32.5);
    thumb.cubicTo(8.5, 35.5, 11.0, 38.5, 14.5, 40.5);
    thumb.closeSubpath();
    hand = hand.united(thumb);
    // Palm and wrist.
    QPainterPath palm;
    palm.moveTo(13.5, 26.0);
    palm.lineTo(42.5, 26.0);
    palm.lineTo(42.5, 33.0);
    palm.cubicTo(42.5, 37.5, 40.0, 40.0, 37.5, 42.0);
    palm.lineTo(37.5, 46.0);
    palm.lineTo(16.0, 46.0);
    palm.lineTo(16.0, 42.5);
    palm.cubicTo(14.0, 41.0, 13.5, 39.0, 13.5, 36.0);
    palm.closeSubpath();
    return hand.united(palm).simplified();
}

// Where the fingertip of the hand pointer lies in its 48 x 48 picture; the
// program's cursor takes the same point as its hot spot (src/main_window/HandCursor.cpp).
const QPoint HandHotSpot(7, 1);
// The hand is drawn at the size of an ordinary pointer, about 19 x 22 pixels in
// the upper left of the picture, the rest transparent, as pointers are drawn.
constexpr double HandScale = 0.44;

// A pointing hand, white with a dark outline.
QImage paintHand(int scale)
{
    QImage img(48 * scale, 48 * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    // The design's fingertip (17.5, 1.5) lands on the top of the hot spot's pixel.
    p.translate(HandHotSpot.x() + 0.5 - 17.5 * HandScale, HandHotSpot.y() - 1.5 * HandScale);
    p.scale(HandScale, HandScale);

    // Outline drawn wide first, then the white hand over it, so the shape reads on any background.
    const double px = 1.0 / HandScale; // one pixel of the picture, in design units
    p.setPen(QPen(QColor(0, 0, 0), 1.1 * px, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(handOutline());
    // Lines between the fingers and the cuff.
    p.setPen(QPen(QColor(0, 0, 0), 0.9 * px, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(21.5, 22.0), QPointF(21.5, 29.0));
    p.drawLine(QPointF(29.0, 23.0), QPointF(29.0, 29.5));
    p.drawLine(QPointF(36.0, 25.0), QPointF(36.0, 30.0));
    p.drawLine(QPointF(16.5, 42.5), QPointF(37.0, 42.5));
    p.end();
    return img;
}

// The program icon in a 48 x 48 frame: a rounded tile in the header's blues, a written
// sheet and a quill on it.
void drawIcon(QPainter &p)
{
    const QRectF tile(2.5, 2.5, 43, 43);
    QLinearGradient bg(0, tile.top(), 0, tile.bottom());
    bg.setColorAt(0.0, QColor(40, 130, 180));
    bg.setColorAt(1.0, QColor(10, 45, 88));
    p.setPen(QPen(QColor(6, 28, 52), 1.2));
    p.setBrush(bg);
    p.drawRoundedRect(tile, 9, 9);
    // Gloss.
    QLinearGradient gloss(0, tile.top(), 0, tile.top() + 20);
    gloss.setColorAt(0.0, QColor(255, 255, 255, 90));
    gloss.setColorAt(1.0, QColor(255, 255, 255, 10));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    p.drawRoundedRect(QRectF(tile.left() + 2, tile.top() + 2, tile.width() - 4, 19), 7, 7);

    // A sheet of paper with written lines, the quill's stroke on it.
    p.save();
    p.translate(17.0, 25.0);
    p.rotate(-8);
    QPainterPath sheet;
    sheet.moveTo(-10, -13);
    sheet.lineTo(5, -13);
    sheet.lineTo(10, -8);
    sheet.lineTo(10, 14);
    sheet.lineTo(-10, 14);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(6, 28, 52), 1.0));
    p.setBrush(QColor(250, 252, 255));
    p.drawPath(sheet);
    p.setPen(QPen(QColor(150, 175, 200), 1.4, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(-6, -6 + i * 5), QPointF(6, -6 + i * 5));
    QPainterPath stroke;
    stroke.moveTo(-6, 9.5);
    stroke.cubicTo(-3.0, 5.0, -1.0, 13.0, 2.5, 8.5);
    p.setPen(QPen(QColor(247, 139, 30), 1.8, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(stroke);
    p.restore();

    drawQuill(p, QPointF(21.0, 33.5), 34, 36, QColor(255, 255, 255), QColor(10, 45, 88), QColor(254, 203, 2));
}

QImage paintIcon(int scale)
{
    QImage img(48 * scale, 48 * scale, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.scale(scale, scale);
    p.setRenderHint(QPainter::Antialiasing);
    drawIcon(p);
    p.end();
    return img;
}

bool save(const QImage &img, const QString &path, const char *format, QTextStream &out)
{
    if (!img.save(path, format)) {
        out << "cannot write " << path << "\n";
        return false;
    }
    out << "wrote " << path << " (" << img.width() << " x " << img.height() << ")\n";
    return true;
}

// Previews for looking at the artwork: PNG copies, the skin with the window's controls
// roughed in, and the cursor and icon enlarged on light and dark grounds.
void writePreviews(const QDir &dir, const QImage &skin, const QImage &highlight, const QImage &hand, const QImage &icon,
                   QTextStream &out)
{
    save(skin, dir.filePath(QStringLiteral("skin.png")), "PNG", out);
    save(highlight, dir.filePath(QStringLiteral("logo-highlight.png")), "PNG", out);
    for (int lit = 0; lit < 2; ++lit) {
        QImage mock = skin.copy();
        QPainter p(&mock);
        if (lit)
            p.drawImage(LogoArea.topLeft(), highlight);
        p.setFont(font(11, QFont::Bold));
        for (const QRect &r : {QRect(568, 32, 17, 17), QRect(592, 32, 17, 17)}) {
            p.fillRect(r, Gold);
            p.setPen(QColor(22, 22, 22));
            p.drawText(r, Qt::AlignCenter, r.x() == 568 ? QStringLiteral("?") : QStringLiteral("X"));
        }
        p.setPen(QColor(255, 255, 255));
        p.setFont(font(11, QFont::Normal));
        p.drawText(QRect(392, 56, 177, 17), Qt::AlignCenter, QStringLiteral("40 search engines selected"));
        p.fillRect(QRect(400, 72, 90, 4), QColor(255, 255, 192));
        p.setPen(QColor(255, 0, 0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(32, 96, 560, 344));
        p.setPen(QColor(0, 0, 102));
        p.drawText(QRect(88, 112, 200, 17), QStringLiteral("URL / Web Address:"));
        p.end();
        save(mock.scaled(mock.size() * 2),
             dir.filePath(lit ? QStringLiteral("mock-lit.png") : QStringLiteral("mock.png")), "PNG", out);
    }
    QImage sheet(192 * 2 + 120, 192 * 2 + 8, QImage::Format_RGB32);
    sheet.fill(QColor(240, 240, 240));
    QPainter p(&sheet);
    p.fillRect(QRect(0, sheet.height() / 2, sheet.width(), sheet.height() / 2), QColor(30, 60, 90));
    for (int row = 0; row < 2; ++row) {
        const int y = row * (sheet.height() / 2) + 2;
        p.drawImage(QRect(2, y, 192, 192), hand.scaled(192, 192));
        p.drawImage(QRect(198, y, 192, 192), icon.scaled(192, 192));
        p.drawImage(QRect(396, y, 48, 48), hand);
        p.drawImage(QRect(396, y + 56, 48, 48), icon);
        p.drawImage(QRect(450, y + 56, 32, 32), icon.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        p.drawImage(QRect(486, y + 56, 16, 16), icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    p.end();
    save(sheet, dir.filePath(QStringLiteral("icons.png")), "PNG", out);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    if (argc != 2 && argc != 3) {
        out << "usage: quillomat_artwork <output folder> [<preview folder>]\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));

    const Corner corner = cornerProfile();
    if (corner.cuts.empty()) {
        out << "no corner shape gives " << CornerKeyPixels << " key pixels\n";
        return 1;
    }
    out << "corner radius " << corner.radius << ", cuts:";
    for (int c : corner.cuts)
        out << ' ' << c;
    out << "\n";

    // The designed size, then twice the size; the second's names carry "@2x".
    bool ok = true;
    QImage skin;
    QImage highlight;
    for (const int scale : {1, 2}) {
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@2x");
        QImage drawn = paintSkin(corner, false, scale);
        applyKey(drawn, corner, scale);
        if (!checkSkin(drawn, scale, out))
            return 1;

        QImage lit = paintSkin(corner, true, scale);
        applyKey(lit, corner, scale);
        const QRect logoPixels(LogoArea.topLeft() * scale, LogoArea.size() * scale);
        const QImage litLogo = lit.copy(logoPixels).convertToFormat(QImage::Format_RGB32);

        ok = save(drawn.convertToFormat(QImage::Format_RGB32), dir.filePath(QStringLiteral("skin%1.bmp").arg(suffix)),
                  "BMP", out)
            && ok;
        ok = save(litLogo, dir.filePath(QStringLiteral("logo-highlight%1.bmp").arg(suffix)), "BMP", out) && ok;
        ok = save(paintHand(scale).convertToFormat(QImage::Format_ARGB32),
                  dir.filePath(QStringLiteral("hand%1.png").arg(suffix)), "PNG", out)
            && ok;
        ok = save(paintIcon(scale).convertToFormat(QImage::Format_ARGB32),
                  dir.filePath(QStringLiteral("quillomat%1.png").arg(suffix)), "PNG", out)
            && ok;
        if (scale == 1) {
            skin = drawn;
            highlight = litLogo;
        }
    }
    ok = writeIconTheme(dir, drawIcon, out) && ok;
    if (argc == 3)
        writePreviews(QDir(QString::fromLocal8Bit(argv[2])), skin, highlight, paintHand(1), paintIcon(1), out);
    return ok ? 0 : 1;
}
