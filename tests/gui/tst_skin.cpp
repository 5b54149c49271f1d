#include "main_window/SkinnerMod.h"

#include <QFile>
#include <QImage>
#include <QTest>

Q_DECLARE_METATYPE(QList<QRect>)

namespace {

constexpr int SkinWidth = 636;
constexpr int SkinHeight = 469;

// A picture drawn from text: '.' is the key colour, '#' the other colour; every line one row.
QImage Drawn(const QStringList &rows, QRgb key, QRgb ink, QImage::Format format)
{
    const int width = rows.isEmpty() ? 0 : int(rows.first().size());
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

bool IsKey(const QImage &image, int x, int y)
{
    return (image.pixel(x, y) & 0xFFFFFF) == (image.pixel(0, 0) & 0xFFFFFF);
}

// Every pixel lies in the region exactly when it differs from the key colour.
void VerifyRegionCoversNonKeyPixels(const QImage &image, const QRegion &region)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (region.contains(QPoint(x, y)) == IsKey(image, x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is on the wrong side of the outline").arg(x).arg(y)));
        }
    }
}

QImage ShippedSkin()
{
    QImage skin(QStringLiteral(":/skin.bmp"));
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
    QCOMPARE(keyPixels, 5924);

    const QList<QRect> runs = SkinRuns(skin);
    QCOMPARE(runs.size(), 466);
    for (int i = 0; i < runs.size(); ++i) {
        const int y = i + 2;
        int first = 0;
        while (first < SkinWidth && IsKey(skin, first, y))
            ++first;
        int last = SkinWidth - 1;
        while (last >= 0 && IsKey(skin, last, y))
            --last;
        QCOMPARE(runs.at(i), QRect(QPoint(first, y), QPoint(last, y)));
        // The side margins are key colour on every row.
        QVERIFY(first >= 4);
        QVERIFY(last <= SkinWidth - 5);
    }
    // Corners are rounded: the outermost frame rows are shorter than the rows in the middle.
    QVERIFY(runs.first().width() < runs.at(233).width());
    QVERIFY(runs.last().width() < runs.at(233).width());
    QCOMPARE(runs.at(233), QRect(4, 235, SkinWidth - 8, 1));
}

void TestSkin::shippedSkinRegionIsTheFrame()
{
    const QImage skin = ShippedSkin();
    QVERIFY(!skin.isNull());
    const std::optional<QRegion> region = BuildSkinRegion(skin);
    QVERIFY(region.has_value());
    QVERIFY(SameArea(*region, UnionOf(SkinRuns(skin))));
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

    QTest::newRow("key colour only") << Drawn({QStringLiteral("...."), QStringLiteral("....")}, black, teal,
                                              QImage::Format_RGB888)
                                     << QList<QRect>();
    QTest::newRow("run ends at the right edge")
        << Drawn({QStringLiteral("..##")}, black, teal, QImage::Format_RGB888) << QList<QRect> {QRect(2, 0, 2, 1)};
    QTest::newRow("single pixel") << Drawn({QStringLiteral("..."), QStringLiteral(".#."), QStringLiteral("...")}, black,
                                           teal, QImage::Format_RGB888)
                                  << QList<QRect> {QRect(1, 1, 1, 1)};
    QTest::newRow("holes split a row") << Drawn({QStringLiteral(".#.##.#")}, black, teal, QImage::Format_RGB888)
                                       << QList<QRect> {QRect(1, 0, 1, 1), QRect(3, 0, 2, 1), QRect(6, 0, 1, 1)};
    QTest::newRow("rows top to bottom, repeated and changing")
        << Drawn({QStringLiteral("......"), QStringLiteral(".####."), QStringLiteral(".####."),
                  QStringLiteral(".#..#."), QStringLiteral(".#..#."), QStringLiteral("######")},
                 black, teal, QImage::Format_RGB32)
        << QList<QRect> {QRect(1, 1, 4, 1), QRect(1, 2, 4, 1), QRect(1, 3, 1, 1), QRect(4, 3, 1, 1),
                         QRect(1, 4, 1, 1), QRect(4, 4, 1, 1), QRect(0, 5, 6, 1)};
    QTest::newRow("same left edge, longer row")
        << Drawn({QStringLiteral(".##.."), QStringLiteral(".###."), QStringLiteral(".###.")}, black, teal,
                 QImage::Format_RGB888)
        << QList<QRect> {QRect(1, 0, 2, 1), QRect(1, 1, 3, 1), QRect(1, 2, 3, 1)};
    QTest::newRow("white key, black is inside")
        << Drawn({QStringLiteral("..#"), QStringLiteral("#..")}, white, black, QImage::Format_RGB888)
        << QList<QRect> {QRect(2, 0, 1, 1), QRect(0, 1, 1, 1)};
    QTest::newRow("a colour next to the key is inside")
        << Drawn({QStringLiteral(".#.")}, black, qRgb(1, 1, 1), QImage::Format_RGB888)
        << QList<QRect> {QRect(1, 0, 1, 1)};
    QTest::newRow("alpha is ignored") << Drawn({QStringLiteral(".#.#")}, qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255),
                                               QImage::Format_ARGB32)
                                      << QList<QRect>();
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
    QCOMPARE(region.has_value(), !expected.isEmpty());
    if (region) {
        QVERIFY(SameArea(*region, UnionOf(expected)));
        VerifyRegionCoversNonKeyPixels(picture, *region);
    }
}

void TestSkin::nullPictureHasNoRegion()
{
    QVERIFY(SkinRuns(QImage()).isEmpty());
    QVERIFY(!BuildSkinRegion(QImage()).has_value());
}

QTEST_GUILESS_MAIN(TestSkin)
#include "tst_skin.moc"
