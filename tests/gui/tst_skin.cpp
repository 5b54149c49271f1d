/*
 * Checks how the skin bitmap becomes the outline of the window and how a sharper, twice-size
 * drawing is picked for dense screens. Small pictures painted from text and the shipped bitmap go
 * through SkinRuns, which yields one rectangle per horizontal stretch of frame pixels, and through
 * BuildSkinRegion, whose region has to cover exactly the same pixels. The colour of the top left
 * pixel serves as the key colour throughout, so that pixel lies outside the outline in every
 * picture used here. The remaining tests compare the twice-size pictures with the designed ones
 * and check which of the two SharpPixmap loads for a given ratio.
 */
#include "main_window/SharpPictures.h"
#include "main_window/SkinnerMod.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

// A data column stores its values by meta type, so the list has to be known to the meta type
// system before runs_data can use it.
Q_DECLARE_METATYPE(QList<QRect>)

namespace {

// Designed size of the skin in pixels. The frame fills columns 4 to 631 and rows 2 to 467 of it;
// the rest is margin in the key colour.
constexpr int SkinWidth = 636;
constexpr int SkinHeight = 469;

// A picture drawn from text: '.' is the key colour, '#' the other colour; every line one row.
QImage Drawn(const QStringList &rows, QRgb key, QRgb ink, QImage::Format format)
{
    // The first row sets the width, so the other rows must be at least as long; a shorter one
    // would be read past its end.
    const int width = rows.isEmpty() ? 0 : int(rows.first().size());
    // Painting happens in a 32-bit format that holds each colour with its alpha exactly. Only the
    // finished picture is converted, so key and ink go through the same rounding when the target
    // has fewer bits.
    QImage image(width, int(rows.size()), QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, rows.at(y).at(x) == QLatin1Char('.') ? key : ink);
    }
    return image.convertToFormat(format);
}

// The reference outline: the slow union of one-pixel rectangles, one per run.
QRegion UnionOf(const QList<QRect> &rects)
{
    QRegion region;
    for (const QRect &rect : rects)
        region = region.united(rect);
    return region;
}

// Two regions cover the same pixels (however each one bands its rectangles).
bool SameArea(const QRegion &a, const QRegion &b) { return a.xored(b).isEmpty(); }

// Compares the low 24 bits only, so two pixels that differ just in alpha count as the same colour.
// The pixel at 0,0 is the key by definition.
bool IsKey(const QImage &image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFF) == (image.pixel(0, 0) & 0xFFFFFF);
}

// Every pixel lies in the region exactly when it differs from the key colour.
void VerifyRegionCoversNonKeyPixels(const QImage &image, const QRegion &region)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Equality is the failing case: a pixel is wrong when it is inside the region and has
            // the key colour, or outside it with another colour. QFAIL leaves only this helper;
            // the calling test runs on but is recorded as failed.
            if (region.contains(QPoint(x, y)) == IsKey(image, x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is on the wrong side of the outline").arg(x).arg(y)));
        }
    }
}

QImage ShippedSkin()
{
    QImage skin(QStringLiteral(":/skin.bmp"));
    // The resource is tried first, then the file in the assets folder. If neither loads, the
    // result is a null image, so callers check isNull before reading pixels.
    if (skin.isNull())
        skin.load(QStringLiteral(QUILLOMAT_ASSETS_DIR "/skin.bmp"));
    return skin;
}

} // namespace

class TestSkin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shippedSkinHasOneRunPerFrameRow();
    void shippedSkinRegionIsTheFrame();
    void runs_data();
    void runs();
    void nullPictureHasNoRegion();
    void twiceSizeArtwork_data();
    void twiceSizeArtwork();
    void sharpPixmapByRatio_data();
    void sharpPixmapByRatio();
};

void TestSkin::shippedSkinHasOneRunPerFrameRow()
{
    const QImage skin = ShippedSkin();
    QVERIFY(!skin.isNull());
    QCOMPARE(skin.size(), QSize(SkinWidth, SkinHeight));
    QCOMPARE(skin.pixel(0, 0) & 0xFFFFFF, QRgb(0x000000));

    int keyPixels = 0;
    for (int y = 0; y < SkinHeight; ++y) {
        for (int x = 0; x < SkinWidth; ++x)
            keyPixels += IsKey(skin, x, y) ? 1 : 0;
    }
    // The bounding rectangle of the frame holds 628 x 466 = 292648 of the 298284 pixels, which
    // leaves 5636 around it. The other 288 key pixels are what the frame rows lack of their full
    // width.
    QCOMPARE(keyPixels, 5924);

    const QList<QRect> runs = SkinRuns(skin);
    // One run for each of the rows 2 to 467. A hole inside a row would split its run, raise this
    // number and upset the mapping from run to row below.
    QCOMPARE(runs.size(), 466);
    for (int i = 0; i < runs.size(); ++i) {
        // Two key-coloured rows lie above the frame, so run 0 belongs to row 2 and run 465 to row
        // 467.
        const int y = i + 2;
        int first = 0;
        // The expected run is found independently by walking in from both sides. The bounds in the
        // conditions end the walk on a row that has nothing but key colour.
        while (first < SkinWidth && IsKey(skin, first, y))
            ++first;
        int last = SkinWidth - 1;
        while (last >= 0 && IsKey(skin, last, y))
            --last;
        // The two corner points are inclusive, so the rectangle is last - first + 1 pixels wide
        // and one pixel high.
        QCOMPARE(runs.at(i), QRect(QPoint(first, y), QPoint(last, y)));
        // The side margins are key colour on every row.
        QVERIFY(first >= 4);
        // Column 631 is the last one the frame may use; 632 to 635 form the right margin, as 0 to
        // 3 do on the left.
        QVERIFY(last <= SkinWidth - 5);
    }
    // Corners are rounded: the outermost frame rows are shorter than the rows in the middle.
    QVERIFY(runs.first().width() < runs.at(233).width());
    QVERIFY(runs.last().width() < runs.at(233).width());
    // Run 233 is row 235, near the middle, where the frame has its full width of 636 - 8 = 628
    // pixels.
    QCOMPARE(runs.at(233), QRect(4, 235, SkinWidth - 8, 1));
}

void TestSkin::shippedSkinRegionIsTheFrame()
{
    const QImage skin = ShippedSkin();
    QVERIFY(!skin.isNull());
    const std::optional<QRegion> region = BuildSkinRegion(skin);
    QVERIFY(region.has_value());
    QVERIFY(SameArea(*region, UnionOf(SkinRuns(skin))));
    // Follows from the runs: columns 4 to 631 and rows 2 to 467, hence 628 x 466.
    QCOMPARE(region->boundingRect(), QRect(4, 2, SkinWidth - 8, 466));
    VerifyRegionCoversNonKeyPixels(skin, *region);
}

void TestSkin::runs_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QList<QRect>>("expected");

    const QRgb black = qRgb(0, 0, 0);
    const QRgb white = qRgb(255, 255, 255);
    const QRgb teal = qRgb(12, 55, 98);

    // Nothing differs from the key, so there is no run, and runs() then expects no region at all.
    QTest::newRow("key colour only") << Drawn({QStringLiteral("...."), QStringLiteral("....")}, black, teal,
                                              QImage::Format_RGB888)
                                     << QList<QRect>();
    // The run is ended by the edge of the picture, not by a key pixel. It has to be closed there
    // with columns 2 and 3, or it would be lost.
    QTest::newRow("run ends at the right edge")
        << Drawn({QStringLiteral("..##")}, black, teal, QImage::Format_RGB888) << QList<QRect> {QRect(2, 0, 2, 1)};
    QTest::newRow("single pixel") << Drawn({QStringLiteral("..."), QStringLiteral(".#."), QStringLiteral("...")}, black,
                                           teal, QImage::Format_RGB888)
                                  << QList<QRect> {QRect(1, 1, 1, 1)};
    // Each gap starts a new rectangle: column 1, columns 3 to 4, and column 6.
    QTest::newRow("holes split a row") << Drawn({QStringLiteral(".#.##.#")}, black, teal, QImage::Format_RGB888)
                                       << QList<QRect> {QRect(1, 0, 1, 1), QRect(3, 0, 2, 1), QRect(6, 0, 1, 1)};
    // Equal neighbouring rows keep a rectangle each; runs are not merged downwards. The five
    // non-empty rows give 1 + 1 + 2 + 2 + 1 = 7 rectangles, ordered by row and then from left to
    // right.
    QTest::newRow("rows top to bottom, repeated and changing")
        << Drawn({QStringLiteral("......"), QStringLiteral(".####."), QStringLiteral(".####."),
                  QStringLiteral(".#..#."), QStringLiteral(".#..#."), QStringLiteral("######")},
                 black, teal, QImage::Format_RGB32)
        << QList<QRect> {QRect(1, 1, 4, 1), QRect(1, 2, 4, 1), QRect(1, 3, 1, 1), QRect(4, 3, 1, 1),
                         QRect(1, 4, 1, 1), QRect(4, 4, 1, 1), QRect(0, 5, 6, 1)};
    // Rows 0 and 1 both begin at column 1 but end at columns 2 and 3. Comparing only the left
    // edges would wrongly treat them as equal.
    QTest::newRow("same left edge, longer row")
        << Drawn({QStringLiteral(".##.."), QStringLiteral(".###."), QStringLiteral(".###.")}, black, teal,
                 QImage::Format_RGB888)
        << QList<QRect> {QRect(1, 0, 2, 1), QRect(1, 1, 3, 1), QRect(1, 2, 3, 1)};
    // The key is read from the picture, not fixed to black: here the corner is white, so black
    // pixels belong to the frame.
    QTest::newRow("white key, black is inside")
        << Drawn({QStringLiteral("..#"), QStringLiteral("#..")}, white, black, QImage::Format_RGB888)
        << QList<QRect> {QRect(2, 0, 1, 1), QRect(0, 1, 1, 1)};
    // The match is exact. A difference of one step in each channel is enough to put a pixel
    // inside.
    QTest::newRow("a colour next to the key is inside")
        << Drawn({QStringLiteral(".#.")}, black, qRgb(1, 1, 1), QImage::Format_RGB888)
        << QList<QRect> {QRect(1, 0, 1, 1)};
    // Key and ink share the colour 0,0,0 and differ in alpha alone, so the whole row is key and no
    // run is left.
    QTest::newRow("alpha is ignored") << Drawn({QStringLiteral(".#.#")}, qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255),
                                               QImage::Format_ARGB32)
                                      << QList<QRect>();
    // Sixteen bits cannot hold this teal exactly. The key still matches because it is read from
    // the converted picture, like the pixels compared with it.
    QTest::newRow("16-bit picture") << Drawn({QStringLiteral("..#."), QStringLiteral("....")}, teal, white,
                                             QImage::Format_RGB16)
                                    << QList<QRect> {QRect(2, 0, 1, 1)};
}

void TestSkin::runs()
{
    QFETCH(QImage, picture);
    QFETCH(QList<QRect>, expected);

    QCOMPARE(SkinRuns(picture), expected);
    const std::optional<QRegion> region = BuildSkinRegion(picture);
    // A picture without any run must give an empty optional, not a region that is present but
    // empty.
    QCOMPARE(region.has_value(), !expected.isEmpty());
    if (region) {
        QVERIFY(SameArea(*region, UnionOf(expected)));
        VerifyRegionCoversNonKeyPixels(picture, *region);
    }
}

void TestSkin::nullPictureHasNoRegion()
{
    // A null image has no pixel at 0,0 from which a key could be taken, so both functions must
    // cope before they read one.
    QVERIFY(SkinRuns(QImage()).isEmpty());
    QVERIFY(!BuildSkinRegion(QImage()).has_value());
}

void TestSkin::twiceSizeArtwork_data()
{
    QTest::addColumn<QString>("picture");
    QTest::newRow("skin") << QStringLiteral(":/skin.bmp");
    QTest::newRow("logo highlight") << QStringLiteral(":/logo-highlight.bmp");
    QTest::newRow("hand") << QStringLiteral(":/hand.png");
    QTest::newRow("icon") << QStringLiteral(":/quillomat.png");
}

void TestSkin::twiceSizeArtwork()
{
    // Each picture is drawn again at twice its size; the skin's key pixels are
    // those of the designed size, each a 2 x 2 block, so the window's outline is
    // the same at either ratio.
    QFETCH(QString, picture);
    // Both pictures are brought to one format, so the pixel values can be compared whatever depth
    // the files have.
    const QImage designed = QImage(picture).convertToFormat(QImage::Format_ARGB32);
    const QImage twice = QImage(TwiceSizeName(picture)).convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!designed.isNull());
    // Also catches a missing twice-size picture, since a null image has size 0 x 0.
    QCOMPARE(twice.size(), designed.size() * 2);
    // The logo, hand and icon are checked for size only; the rest concerns the outline, which just
    // the skin has.
    if (picture != QLatin1String(":/skin.bmp"))
        return;
    const QRgb key = designed.pixel(0, 0) & 0xFFFFFF;
    QCOMPARE(twice.pixel(0, 0) & 0xFFFFFF, key);
    int differing = 0;
    for (int y = 0; y < twice.height(); ++y) {
        for (int x = 0; x < twice.width(); ++x) {
            const bool keyed = (twice.pixel(x, y) & 0xFFFFFF) == key;
            // Halving the coordinates maps a 2 x 2 block back to its designed pixel: columns 10
            // and 11 both compare with column 5.
            const bool designedKeyed = (designed.pixel(x / 2, y / 2) & 0xFFFFFF) == key;
            differing += keyed == designedKeyed ? 0 : 1;
        }
    }
    QCOMPARE(differing, 0);
    // Drawn anew, not enlarged: inside the frame the 2 x 2 blocks differ.
    int flatBlocks = 0;
    int blocks = 0;
    // Samples 40 rows of 580 blocks, 23200 in all, from a part inside the frame.
    for (int y = 100; y < 180; y += 2) {
        for (int x = 40; x < 1200; x += 2) {
            const QRgb a = twice.pixel(x, y);
            ++blocks;
            // A block is flat when its four pixels are equal. A plain enlargement would make every
            // block flat.
            flatBlocks += a == twice.pixel(x + 1, y) && a == twice.pixel(x, y + 1) && a == twice.pixel(x + 1, y + 1);
        }
    }
    // Single flat blocks are fine, as a drawing may have even areas; only a picture made of
    // nothing else fails.
    QVERIFY2(flatBlocks < blocks, qPrintable(QStringLiteral("%1 of %2").arg(flatBlocks).arg(blocks)));
    const QImage enlarged = designed.scaled(designed.size() * 2);
    // Scaling without a transformation mode repeats pixels, which gives the plain enlargement to
    // compare against. The upper 180 rows must differ from it somewhere.
    QVERIFY(enlarged.copy(0, 0, 1272, 180) != twice.copy(0, 0, 1272, 180));
}

void TestSkin::sharpPixmapByRatio_data()
{
    QTest::addColumn<QString>("picture");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<qreal>("pictureRatio");
    QTest::newRow("skin at 1") << QStringLiteral(":/skin.bmp") << 1.0 << QSize(636, 469) << 1.0;
    QTest::newRow("skin at 2") << QStringLiteral(":/skin.bmp") << 2.0 << QSize(1272, 938) << 2.0;
    // A ratio between 1 and 2 takes the larger drawing, marked with 2.0, so its size in window
    // units is still 1272 / 2 = 636 by 938 / 2 = 469.
    QTest::newRow("skin at 1.5") << QStringLiteral(":/skin.bmp") << 1.5 << QSize(1272, 938) << 2.0;
    // The empty name tells the test to create a picture that has no twice-size partner.
    // SharpPixmap must then fall back to the plain one with ratio 1, although 2 was asked for.
    QTest::newRow("no twice-size drawing") << QString() << 2.0 << QSize(64, 64) << 1.0;
}

void TestSkin::sharpPixmapByRatio()
{
    QFETCH(QString, picture);
    QFETCH(qreal, ratio);
    QFETCH(QSize, pixels);
    QFETCH(qreal, pictureRatio);
    // Lives until the end of the test, because the folder and the picture in it are removed when
    // this object goes.
    QTemporaryDir dir;
    if (picture.isEmpty()) {
        // A picture drawn at one size only.
        picture = dir.filePath(QStringLiteral("plain.png"));
        QImage plain(64, 64, QImage::Format_RGB32);
        plain.fill(Qt::red);
        QVERIFY(plain.save(picture));
    }
    const QPixmap pixmap = SharpPixmap(picture, ratio);
    // The size of a pixmap is counted in its own pixels, not divided by the ratio.
    QCOMPARE(pixmap.size(), pixels);
    QCOMPARE(pixmap.devicePixelRatio(), pictureRatio);
    // The mark goes in front of the extension.
    QCOMPARE(TwiceSizeName(QStringLiteral(":/a/skin.bmp")), QStringLiteral(":/a/skin@2x.bmp"));
    // Without an extension the mark is appended. The dot in the folder name a.b must not be taken
    // for the start of one.
    QCOMPARE(TwiceSizeName(QStringLiteral("/a.b/hand")), QStringLiteral("/a.b/hand@2x"));
}

QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
