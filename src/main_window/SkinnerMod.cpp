#include "main_window/SkinnerMod.h"

#include <QRgb>

namespace {

constexpr QRgb RgbMask = 0x00FFFFFF;

// Calls emit(left, right) for each run of non-key pixels of one scan line; right is one past
// the run's last pixel.
template <typename Emit>
void ScanRow(const QRgb *line, int width, QRgb key, Emit &&emit)
{
    int x = 0;
    while (x < width) {
        while (x < width && (line[x] & RgbMask) == key)
            ++x;
        if (x == width)
            break;
        const int start = x;
        while (x < width && (line[x] & RgbMask) != key)
            ++x;
        emit(start, x);
    }
}

// The skin in a 32-bit format whose scan lines can be read as QRgb values.
QImage AsRgb32(const QImage &skin)
{
    switch (skin.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: return skin;
    default: return skin.convertToFormat(QImage::Format_RGB32);
    }
}

} // namespace

QList<QRect> SkinRuns(const QImage &skin)
{
    QList<QRect> runs;
    if (skin.isNull())
        return runs;
    const QImage image = AsRgb32(skin);
    const int width = image.width();
    const QRgb key = reinterpret_cast<const QRgb *>(image.constScanLine(0))[0] & RgbMask;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        ScanRow(line, width, key, [&runs, y](int left, int right) { runs.append(QRect(left, y, right - left, 1)); });
    }
    return runs;
}

std::optional<QRegion> BuildSkinRegion(const QImage &skin)
{
    if (skin.isNull())
        return std::nullopt;
    const QImage image = AsRgb32(skin);
    const int width = image.width();
    const QRgb key = reinterpret_cast<const QRgb *>(image.constScanLine(0))[0] & RgbMask;

    // The runs come out y-x sorted, without overlap and without two runs abutting in a row.
    // A row whose runs repeat those of the row above just makes that band one row taller, so
    // the list is in the banded form QRegion keeps internally and setRects can take it as is.
    QList<QRect> bands;
    qsizetype previousStart = 0; // first rectangle of the band above
    QList<QRect> row;
    for (int y = 0; y < image.height(); ++y) {
        row.clear();
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        ScanRow(line, width, key, [&row, y](int left, int right) { row.append(QRect(left, y, right - left, 1)); });
        if (row.isEmpty())
            continue;
        const qsizetype previousCount = bands.size() - previousStart;
        bool extends = previousCount == row.size() && previousCount > 0
            && bands.at(previousStart).y() + bands.at(previousStart).height() == y;
        for (qsizetype i = 0; extends && i < row.size(); ++i) {
            const QRect &above = bands.at(previousStart + i);
            extends = above.left() == row.at(i).left() && above.right() == row.at(i).right();
        }
        if (extends) {
            for (qsizetype i = 0; i < row.size(); ++i)
                bands[previousStart + i].setBottom(y);
        } else {
            previousStart = bands.size();
            bands.append(row);
        }
    }
    if (bands.isEmpty())
        return std::nullopt;
    QRegion region;
    region.setRects(bands.constData(), int(bands.size()));
    return region;
}
