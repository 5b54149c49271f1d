// Times BuildSkinRegion on the shipped skin beside plain loops that only compare every pixel
// with the key colour, and beside the region built by uniting one rectangle per run.
// Prints the median of many rounds in microseconds.

#include "main_window/SkinnerMod.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

volatile long long g_sink = 0; // keeps the compilers from dropping the measured work

// Times each round on its own, sorts the times and takes the element at size / 2. With an even
// count that is the upper of the two middle values: 200 rounds give times[100], the 101st
// smallest. At least one round is required, as an empty list has no such element.
template <typename Work>
double MedianMicroseconds(int rounds, Work &&work)
{
    std::vector<double> times;
    times.reserve(size_t(rounds));
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QImage skin(QStringLiteral(":/skin.bmp"));
    if (skin.isNull()) {
        out << "cannot load :/skin.bmp\n";
        return 1;
    }
    // Text that is not a number converts to 0 and is raised to 1, which keeps the median's
    // precondition.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 200;
    const QImage rgb32 = skin.convertToFormat(QImage::Format_RGB32); // converted once, outside the timing
    const int w = rgb32.width();
    const int h = rgb32.height();
    // The top left pixel supplies the key colour. The mask drops the top byte, which is not part
    // of the colour in this format, and both loops below mask their pixels the same way.
    const QRgb key = rgb32.pixel(0, 0) & 0xFFFFFF;

    // This takes the skin in the format it was loaded in, so a conversion inside the call is part
    // of the time. A missing region adds 0 to the sink.
    const double region = MedianMicroseconds(rounds, [&] {
        const std::optional<QRegion> r = BuildSkinRegion(skin);
        g_sink = g_sink + (r ? r->rectCount() : 0);
    });
    // The copy is made before the timing, so only the call on it is measured.
    const QImage rgb888 = skin.convertToFormat(QImage::Format_RGB888);
    const double region888 = MedianMicroseconds(rounds, [&] {
        const std::optional<QRegion> r = BuildSkinRegion(rgb888);
        g_sink = g_sink + (r ? r->rectCount() : 0);
    });
    // Goes through QImage::pixel for each pixel, so the cost of a call with its coordinate and
    // format handling is part of this figure.
    const double pixelLoop = MedianMicroseconds(rounds, [&] {
        long long inside = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                inside += (rgb32.pixel(x, y) & 0xFFFFFF) != key ? 1 : 0;
        }
        g_sink = g_sink + inside;
    });
    // Fetches the row pointer once per line and then reads memory directly. The cast holds because
    // Format_RGB32 stores one 32-bit QRgb per pixel.
    const double scanLoop = MedianMicroseconds(rounds, [&] {
        long long inside = 0;
        for (int y = 0; y < h; ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(rgb32.constScanLine(y));
            for (int x = 0; x < w; ++x)
                inside += (line[x] & 0xFFFFFF) != key ? 1 : 0;
        }
        g_sink = g_sink + inside;
    });
    // Runs a tenth of the rounds, so 200 become 20, and never fewer than one. Each union works on
    // the region grown so far.
    const double unitedRuns = MedianMicroseconds(std::max(1, rounds / 10), [&] {
        QRegion r;
        for (const QRect &run : SkinRuns(skin))
            r = r.united(run);
        g_sink = g_sink + r.rectCount();
    });

    out << "skin " << w << " x " << h << ", " << rounds << " rounds, median microseconds per call\n";
    // The fixed notation and the precision stay set on the stream, so the lines after this one use
    // them until the precision changes to 2 for the ratios.
    out << "  BuildSkinRegion (skin as loaded):    " << Qt::fixed << qSetRealNumberPrecision(1) << region << "\n";
    out << "  BuildSkinRegion on a 24-bit copy:    " << region888 << "\n";
    out << "  pixel() compare loop:                " << pixelLoop << "\n";
    out << "  scanLine() compare loop:             " << scanLoop << "\n";
    out << "  SkinRuns + QRegion::united per run:  " << unitedRuns << "\n";
    out << "  BuildSkinRegion / pixel() loop:      " << qSetRealNumberPrecision(2) << region / pixelLoop << "x\n";
    out << "  BuildSkinRegion / scanLine() loop:   " << region / scanLoop << "x\n";
    return 0;
}
