#include "icons.h"

#include <QImage>
#include <QPainter>

#ifdef QUILLOMAT_ARTWORK_SVG
#include <QSvgGenerator>
#endif

namespace {

constexpr double Frame = 48.0;

QImage drawnAt(int size, const IconPainter &draw)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / Frame, size / Frame);
    draw(p);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

bool makeFolder(const QDir &dir, const QString &path, QTextStream &out)
{
    if (dir.mkpath(path))
        return true;
    out << "cannot create " << dir.filePath(path) << "\n";
    return false;
}

} // namespace

bool writeIconTheme(const QDir &assets, const IconPainter &draw, QTextStream &out)
{
    const QDir theme(assets.filePath(QStringLiteral("icons/hicolor")));
    bool ok = true;
    for (int size : {48, 256}) {
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        if (!makeFolder(theme, folder, out)) {
            ok = false;
            continue;
        }
        const QString path = theme.filePath(folder + QStringLiteral("/quillomat.png"));
        const QImage img = drawnAt(size, draw);
        if (img.save(path, "PNG")) {
            out << "wrote " << path << " (" << size << " x " << size << ")\n";
        } else {
            out << "cannot write " << path << "\n";
            ok = false;
        }
    }
#ifdef QUILLOMAT_ARTWORK_SVG
    if (makeFolder(theme, QStringLiteral("scalable/apps"), out)) {
        const QString path = theme.filePath(QStringLiteral("scalable/apps/quillomat.svg"));
        QSvgGenerator svg;
        svg.setFileName(path);
        svg.setSize(QSize(48, 48));
        svg.setViewBox(QRectF(0, 0, Frame, Frame));
        svg.setTitle(QStringLiteral("Quillomat"));
        svg.setDescription(QStringLiteral("Program icon of Quillomat"));
        QPainter p;
        if (p.begin(&svg)) {
            p.setRenderHint(QPainter::Antialiasing);
            draw(p);
            p.end();
            out << "wrote " << path << " (scalable)\n";
        } else {
            out << "cannot write " << path << "\n";
            ok = false;
        }
    } else {
        ok = false;
    }
#else
    out << "no scalable icon: the artwork program was built without Qt SVG\n";
#endif
    return ok;
}
