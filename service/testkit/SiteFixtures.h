#pragma once

#include "FakeEngine.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Sites on loopback for the tests and the benchmark: sitemap documents,
// gzip, and a FakeEngine serving a whole generated site.

// The bytes gzip-compressed (a gzip member, as a .gz file holds).
QByteArray GzipBytes(const QByteArray &data, int level = 6);

// A <urlset> of (loc, lastmod) entries; an empty lastmod is left out. Texts
// are written as given (escape them first when they need it).
QByteArray UrlSetXml(const QList<QPair<QString, QString>> &entries);
// A <sitemapindex> naming the given sitemaps.
QByteArray SitemapIndexXml(const QStringList &sitemaps);

// A FakeEngine behaviour serving a document with a content type (and more
// header fields when given).
FakeEngine::Behaviour Document(const QByteArray &body, const QByteArray &contentType = "application/xml",
                               const QList<QPair<QByteArray, QByteArray>> &more = {});

// A large site: robots.txt naming /sitemap_index.xml, which names `files`
// gzip-compressed urlsets (/sitemaps/part-N.xml.gz) of `urlsPerFile` pages
// each, every other page with a lastmod. The pages' addresses begin with
// origin ("http://www.site.example:port"). Returns how many pages it names.
qint64 ServeGeneratedSite(FakeEngine &site, const QString &origin, int files, int urlsPerFile);
