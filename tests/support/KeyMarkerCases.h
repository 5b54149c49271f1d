#pragma once

// The key markers of a submission page, the right ones and those a hostile
// service could send, for every place that shows the key file: the report
// (and so the window that opens it) and quillomat-submit's text and JSON.
#include <QByteArray>
#include <QString>
#include <QTest>

// The site as typed, and the key the pages carry.
inline QString keyCaseSite() { return QStringLiteral("www.site.example/shop"); }
inline QString keyCaseKey() { return QStringLiteral("0a1b2c3d4e5f6789"); }

// The three markers with this file name and address.
inline QByteArray keyMarkers(const QByteArray &fileName, const QByteArray &url)
{
    return "<!--gfdkey=\"" + keyCaseKey().toLatin1() + "\"-->\n<!--gfdkeyfile=\"" + fileName + "\"-->\n<!--gfdkeyurl=\""
        + url + "\"-->\n";
}

// Rows of a data table with the columns "markers" (QByteArray) and "shown"
// (bool: whether the key file is offered to the owner).
inline void addKeyMarkerRows()
{
    QTest::addColumn<QByteArray>("markers");
    QTest::addColumn<bool>("shown");
    const QByteArray own = keyCaseKey().toLatin1() + ".txt";
    QTest::newRow("the key's own file at the site's root") << keyMarkers(own, "http://www.site.example/" + own) << true;
    QTest::newRow(".htaccess") << keyMarkers(".htaccess", "http://www.site.example/.htaccess") << false;
    QTest::newRow("index.html") << keyMarkers("index.html", "http://www.site.example/index.html") << false;
    QTest::newRow("k.txt:ads") << keyMarkers("k.txt:ads", "http://www.site.example/k.txt:ads") << false;
    QTest::newRow("the key file on another host") << keyMarkers(own, "http://files.evil.example/" + own) << false;
    QTest::newRow("another scheme") << keyMarkers(own, "https://www.site.example/" + own) << false;
    QTest::newRow("another port") << keyMarkers(own, "http://www.site.example:8080/" + own) << false;
}
