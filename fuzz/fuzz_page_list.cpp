// The page list as the service sends it: the strict CSV reader, the list
// reader and the JSON line reader on any bytes.
#include "FuzzInput.h"
#include "service_client/PageListSummary.h"
#include "wire/PageList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text = FuzzBytes(data, size);

    // Every record read, written again, reads back the same.
    Wire::CsvReader reader(text);
    QList<QByteArray> fields;
    QByteArray again;
    QList<QList<QByteArray>> records;
    while (reader.next(&fields)) {
        FUZZ_CHECK(!fields.isEmpty());
        records.append(fields);
        again += Wire::CsvRecord(fields);
    }
    Wire::CsvReader second(again);
    for (const QList<QByteArray> &record : std::as_const(records)) {
        FUZZ_CHECK(second.next(&fields));
        FUZZ_CHECK(fields == record);
    }
    FUZZ_CHECK(!second.next(&fields) && !second.failed());

    // A list that reads whole sums up to its rows; its groups list no more
    // than they count, and at most PagesShownPerReason each.
    QString problem;
    const std::optional<PageListSummary> summary = SummarisePageList(text, &problem);
    FUZZ_CHECK(summary.has_value() == problem.isEmpty());
    if (summary) {
        qint64 counted = 0;
        for (const auto &entry : summary->byReason)
            counted += entry.second;
        FUZZ_CHECK(counted == summary->rows);
        for (const PageReasonGroup &group : summary->notTaken)
            FUZZ_CHECK(group.first.size() <= qMin<qint64>(group.count, PagesShownPerReason));
        // Its JSON lines read back, one a row.
        qint64 lines = 0;
        for (const QByteArray &line : PageListJsonLines(text).split('\n')) {
            if (line.isEmpty())
                continue;
            FUZZ_CHECK(Wire::ReadPageRowJsonLine(line).has_value());
            ++lines;
        }
        FUZZ_CHECK(lines == summary->rows);
        // Pages.csv reads back as a list of the same rows, none of them starting like a formula.
        const QByteArray file = PagesFileBytes(text, *summary);
        const std::optional<PageListSummary> kept = SummarisePageList(file);
        FUZZ_CHECK(kept && kept->rows == summary->rows && !kept->formulaLike);
    }
    Wire::ReadPageRowJsonLine(text);
    return 0;
}
