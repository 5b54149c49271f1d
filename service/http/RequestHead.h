#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reading the head of an HTTP/1.1 request (request line and header fields)
// as it arrives on a connection of the service: a plain function of the bytes
// received so far, with limits on every part, so that no client can make the
// service hold more than a few tens of kilobytes for a request.

struct RequestLimits
{
    qsizetype maxRequestLine = 8 * 1024;  // request line, without its line end: 414 beyond
    qsizetype maxHeaderBytes = 32 * 1024; // all field lines with their line ends: 431 beyond
    int maxHeaderLines = 100;             // field lines: 431 beyond
};

struct RequestHead
{
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;

    int status = 0;  // when refused: 400, 414, 431 or 505
    QString problem; // when refused: what was wrong, for the error page

    QByteArray method;       // e.g. "GET"
    QByteArray target;       // as sent
    QByteArray path;         // the target's path, still percent-encoded
    QByteArray query;        // the target's query, without "?", still percent-encoded
    QByteArray version;      // "HTTP/1.0" or "HTTP/1.1"
    QByteArray host;         // the Host field, trimmed
    QByteArray forwardedFor; // every X-Forwarded-For field, joined with commas
    qsizetype headSize = 0;  // bytes of the head including its empty line
};

// Reads the head from the bytes received so far. Incomplete: the head has not
// ended yet and no limit was passed. Refused: the head breaks a limit or is
// not HTTP/1.x (the status says which). Lines may end with CR LF or LF; empty
// lines before the request line are skipped. The target must be in origin
// form ("/path?query"), or in absolute form naming the host of the Host
// field; the service is nobody's proxy.
RequestHead ReadRequestHead(QByteArrayView received, const RequestLimits &limits = {});

// The reason phrase of the statuses the service answers with.
QByteArray StatusReason(int status);
