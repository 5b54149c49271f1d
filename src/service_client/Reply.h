#pragma once

#include <QByteArray>
#include <QString>

// Reading a reply of the submission service: plain functions of the received bytes.

// The largest reply that is kept; a longer one is dropped while it arrives.
constexpr qsizetype MaxReplySize = 32 * 1024 * 1024;

struct HttpReply
{
    bool ok = false;
    QByteArray body;       // the bytes after the first CR LF CR LF, chunk framing removed
    QByteArray statusLine; // the first line of the reply, without its CR LF
    QString problem;       // when !ok: what was wrong, naming the status line where there is one
};

// Cuts the header off a complete reply. Fails (ok false) when the reply holds
// no CR LF CR LF, when its status is not 2xx, when a chunked body is broken,
// when the body is shorter than its Content-Length (the reply was cut off), or
// when Content-Length fields of an unchunked reply disagree or hold no number.
// A reply with "Transfer-Encoding: chunked" (field name and value in any case)
// has its chunk framing removed. The problem text reads, for example,
// "The submission service sent an unexpected reply: HTTP/1.1 500 Internal Server Error".
HttpReply CutReplyHeader(const QByteArray &response);
// The same, taking over the reply's bytes: the body is not copied when the
// reply is not chunked (for ResponseBuffer handed over with std::move).
HttpReply CutReplyHeader(QByteArray &&response);

// Removes chunk framing from a chunked body; false when the framing is broken.
bool DecodeChunkedBody(const QByteArray &chunked, QByteArray *body);

// The text kept in Source.htm: the body followed by CR LF.
QByteArray SourceFileBytes(const QByteArray &body);
// The same, appending CR LF to the body itself instead of copying it.
QByteArray SourceFileBytes(QByteArray &&body);

// Reads Source.htm back as a series of fields joined with nothing between them.
// A field: blanks at its start are skipped; it runs up to the next comma or
// carriage return or the end; the comma, or the CR with an LF right after it,
// is consumed; a CR without an LF after it is consumed alone. So commas and
// CR LF vanish (with the blanks after them), a lone LF stays. Blanks before a
// delimiter and quote characters are ordinary bytes of the field. This is the
// ReplyPage that all reply parsing works on.
QByteArray ReadBackFields(const QByteArray &fileBytes);
