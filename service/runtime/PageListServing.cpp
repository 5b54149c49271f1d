/*
 * Serves a stored page list over HTTP as a stream, either CSV or JSON lines, without holding the
 * whole list in memory. A request is checked first, then an object owned by the connection reads
 * the rows in batches. Each batch is sent from the read's callback, and the connection's wantsMore
 * signal asks for the next, so the client's pace sets the reading.
 */
#include "PageListServing.h"

#include "ConnectionGate.h"
#include "HttpConnection.h"
#include "PageLedger.h"
#include "PageRecord.h"
#include "Pages.h"
#include "SubmissionQuery.h"

#include "wire/PageList.h"

namespace {

void NotFound(HttpConnection *connection)
{
    ReplyTo(connection, 404, "No such page list: the address is wrong or the list has expired.\n",
            "text/plain; charset=utf-8");
}

} // namespace

void PageListServing::Serve(HttpConnection *connection, PageRecord *pages, const QByteArray &query)
{
    QByteArray token;
    bool jsonLines = false;
    bool wellFormed = true;
    int tokens = 0;
    for (const auto &pair : DecodeQuery(query)) {
        if (pair.first == Wire::PageListField) {
            token = pair.second;
            ++tokens;
        } else if (pair.first == Wire::PageListFormatField) {
            // CSV is the default when the field is absent; an unknown format fails the request
            // instead of falling back to it.
            if (pair.second == Wire::PageListJsonLinesFormat)
                jsonLines = true;
            else if (pair.second != "csv")
                wellFormed = false;
        }
    }
    // Exactly one token is accepted: two of them, even equal ones, make tokens 2 and get the 404.
    if (tokens != 1 || !Wire::IsPageListToken(token) || !wellFormed || !pages) {
        NotFound(connection);
        return;
    }
    // No delete is needed: the connection is the QObject parent and destroys this object with
    // itself.
    auto *serving = new PageListServing(connection, pages, PageListTokenHash(token), jsonLines);
    serving->readNext();
}

PageListServing::PageListServing(HttpConnection *connection, PageRecord *pages, const QByteArray &tokenHash,
                                 bool jsonLines)
    : QObject(connection)
    , m_connection(connection)
    , m_pages(pages)
    , m_tokenHash(tokenHash)
    , m_jsonLines(jsonLines)
{
    connect(connection, &HttpConnection::wantsMore, this, &PageListServing::readNext);
}

void PageListServing::readNext()
{
    m_pages->readOutcomes(
        m_tokenHash, m_afterRow, RowsPerRead, this, [this](bool ok, bool found, const QList<Wire::PageRow> &rows) {
            HttpConnection *connection = m_connection.data();
            if (!connection)
                return;
            if (!ok) {
                // Once the 200 header is out the status can't change, so only a broken connection
                // tells the client that the list is incomplete.
                if (m_started)
                    connection->abort();
                else
                    ReplyTo(connection, 503,
                            ErrorPage(QStringLiteral("Service unavailable"),
                                      QStringLiteral("The page list cannot be read right now. "
                                                     "Please try again in a minute.")),
                            "text/html; charset=utf-8", "60");
                return;
            }
            if (!found) {
                // Expired while it was being sent: the reply is cut.
                if (m_started)
                    connection->abort();
                else
                    NotFound(connection);
                return;
            }
            QByteArray part;
            if (!m_started) {
                m_started = true;
                connection->respondStreaming(
                    200, (m_jsonLines ? Wire::PageListJsonLinesType : Wire::PageListCsvType).toByteArray());
                if (!m_jsonLines)
                    part = Wire::PageListCsvHeader();
            }
            for (const Wire::PageRow &row : rows)
                part += m_jsonLines ? Wire::PageRowJsonLine(row) : Wire::PageRowCsv(row);
            m_afterRow += rows.size();
            connection->sendPart(part);
            // A short batch marks the end. A list of exactly RowsPerRead rows therefore takes a
            // second, empty read before the stream ends.
            if (rows.size() < RowsPerRead)
                connection->endStream();
        });
}
