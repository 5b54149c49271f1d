/*
 * Builds sitemap documents and loads a FakeEngine with a site made of them. The XML builders
 * return plain bytes, Document() wraps bytes as a 200 answer, and ServeGeneratedSite() joins these
 * with the gzip step, so that a reader can go from robots.txt through the index to the compressed
 * parts. It only sets behaviours: listening is left to the caller, who also passes an origin
 * without a trailing slash.
 */
#include "SiteFixtures.h"

#include <zlib.h>

QByteArray GzipBytes(const QByteArray &data, int level)
{
    z_stream z {};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    if (deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    QByteArray out;
    out.resize(qsizetype(deflateBound(&z, uLong(data.size()))) + 64);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    // One call has to finish the stream, which the deflateBound() size allows for; any other
    // status gives an empty array.
    const int status = deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return status == Z_STREAM_END ? out : QByteArray();
}

QByteArray UrlSetXml(const QList<QPair<QString, QString>> &entries)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const auto &entry : entries) {
        xml += "<url><loc>" + entry.first.toUtf8() + "</loc>";
        if (!entry.second.isEmpty())
            xml += "<lastmod>" + entry.second.toUtf8() + "</lastmod>";
        xml += "</url>\n";
    }
    xml += "</urlset>\n";
    return xml;
}

QByteArray SitemapIndexXml(const QStringList &sitemaps)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
    for (const QString &sitemap : sitemaps)
        xml += "<sitemap><loc>" + sitemap.toUtf8() + "</loc></sitemap>\n";
    xml += "</sitemapindex>\n";
    return xml;
}

FakeEngine::Behaviour Document(const QByteArray &body, const QByteArray &contentType,
                               const QList<QPair<QByteArray, QByteArray>> &more)
{
    FakeEngine::Behaviour b;
    b.status = 200;
    b.body = body;
    b.headers = {{"Content-Type", contentType}};
    b.headers += more;
    return b;
}

qint64 ServeGeneratedSite(FakeEngine &site, const QString &origin, int files, int urlsPerFile)
{
    // The default for paths not set below. The listed pages get no entry here, so they are named
    // in the sitemaps but answer 404.
    FakeEngine::Behaviour missing;
    missing.status = 404;
    site.setBehaviour(missing);
    site.setBehaviour(
        "/robots.txt",
        Document("User-agent: *\nDisallow: /private/\n\nSitemap: " + origin.toUtf8() + "/sitemap_index.xml\n",
                 "text/plain"));
    QStringList parts;
    for (int f = 0; f < files; ++f) {
        const QString path = QStringLiteral("/sitemaps/part-%1.xml.gz").arg(f);
        parts.append(origin + path);
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
        xml.reserve(qsizetype(urlsPerFile) * 110 + 200);
        const QByteArray base = origin.toUtf8() + "/section-" + QByteArray::number(f) + "/page-";
        for (int i = 0; i < urlsPerFile; ++i) {
            xml += "<url><loc>" + base + QByteArray::number(i) + ".html</loc>";
            // Even pages get a date whose day, 1 + i % 28, stays within 1 to 28: page 0 has 01,
            // page 2 has 03, page 28 has 01 again.
            if (i % 2 == 0)
                xml += "<lastmod>2026-11-" + QByteArray::number(1 + i % 28).rightJustified(2, '0')
                    + "T10:00:00+00:00</lastmod>";
            xml += "</url>\n";
        }
        xml += "</urlset>\n";
        site.setBehaviour(path.toUtf8(), Document(GzipBytes(xml), "application/gzip"));
    }
    site.setBehaviour("/sitemap_index.xml", Document(SitemapIndexXml(parts)));
    // Widened before multiplying, so a product beyond the range of int comes out right.
    return qint64(files) * urlsPerFile;
}
