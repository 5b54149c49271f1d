#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

class HttpConnection;
class PageRecord;

// Answers "?pages=TOKEN[&format=jsonl]": the submission's page list, read
// from the record's reading thread a page of rows at a time and sent as one
// chunk each, the next page read only once the last is out, so that a list
// of any length takes the room of one page of rows. An unknown, expired or
// malformed token answers 404; a record that cannot be read 503, or, once
// the list has begun, a cut reply (its last chunk missing).
class PageListServing : public QObject
{
    Q_OBJECT

public:
    // Answers the query on the connection and deletes itself when done.
    static void Serve(HttpConnection *connection, PageRecord *pages, const QByteArray &query);

    static constexpr int RowsPerRead = 5000;

private:
    PageListServing(HttpConnection *connection, PageRecord *pages, const QByteArray &tokenHash, bool jsonLines);
    void readNext();

    QPointer<HttpConnection> m_connection;
    PageRecord *m_pages;
    QByteArray m_tokenHash;
    bool m_jsonLines;
    bool m_started = false;
    qint64 m_afterRow = -1;
};
