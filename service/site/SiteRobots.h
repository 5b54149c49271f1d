#pragma once

#include "RobotsRules.h"
#include "SiteFetcher.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

// What a read of robots.txt through the site reader means for its rules: a
// body cut at the read's bound is read as the file's first part; no answer,
// a failed read or a redirect off the site (or too many) leaves the rules
// unknown.
RobotsFetch RobotsFetchOf(const SiteAnswer &answer);

// Whether robots.txt allows a page of the site at origin ("scheme://host[:port]").
bool PageAllowed(const RobotsRules &rules, const QString &origin, const QString &url);

// Drops the pages robots.txt disallows from urls and, at the same places,
// lastmods; returns how many were dropped.
qint64 KeepAllowedPages(const RobotsRules &rules, const QString &origin, QStringList *urls, QList<qint64> *lastmods);

// Reads a site's /robots.txt once for its rules, through the site reader
// (its pace, its public-address and redirect rules), within the time given.
// finished() is emitted once, from the event loop.
class SiteRobots : public QObject
{
    Q_OBJECT

public:
    // agent: the robots-agent the rules are read for.
    SiteRobots(SiteFetcher &site, const QString &agent, QObject *parent = nullptr);
    ~SiteRobots() override;

    // siteUrl: the submitted site; its scheme, host and port name the file.
    void start(const QUrl &siteUrl, int timeoutMs);
    // Reads the rules from an answer for /robots.txt that another read of the
    // site already had (the sitemap reading's), instead of asking again.
    void take(const SiteAnswer &answer);
    // Whether neither a read is under way nor the rules are known yet.
    bool idle() const { return !m_done && !m_ticket; }
    // Drops the read; finished() is not emitted.
    void cancel();
    bool isFinished() const { return m_done; }
    const RobotsReading &reading() const { return m_reading; }

Q_SIGNALS:
    void finished();

private:
    SiteFetcher &m_site;
    QByteArray m_agent;
    quint64 m_ticket = 0;
    bool m_done = false;
    RobotsReading m_reading;
};
