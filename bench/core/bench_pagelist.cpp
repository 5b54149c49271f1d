// A page list of a 1,000,000-page site as the client reads it after a
// submission: checked and summed up for the report (SummarisePageList) and
// turned into JSON lines (--pages FILE.jsonl), beside one memchr pass over
// the same bytes counting its line ends.
#include "BenchTiming.h"

#include "service_client/PageListSummary.h"
#include "wire/PageList.h"

#include <cstdio>
#include <cstring>

#if defined(__unix__)
#include <sys/resource.h>
#endif

namespace {

QByteArray MakeList(int rows)
{
    static const char *const reasons[] = {"unchanged", "unchanged", "unchanged", "robots", "older", "over a cap"};
    QByteArray list = Wire::PageListCsvHeader();
    list.reserve(qsizetype(rows) * 110);
    for (int i = 0; i < rows; ++i) {
        const bool taken = i % 50 == 0;
        const bool refused = i % 997 == 0;
        list += Wire::PageRowCsv(
            {QStringLiteral("https://www.site.example/section-%1/page-%2.html").arg(i % 100).arg(i),
             QString::fromLatin1(taken         ? Wire::PageOutcome::Taken
                                     : refused ? Wire::PageOutcome::Refused
                                               : Wire::PageOutcome::NotSent),
             QString::fromLatin1(taken         ? "changed"
                                     : refused ? "422"
                                               : reasons[i % 6]),
             refused ? QStringLiteral("the endpoint said \"no\", twice") : QString(), QStringLiteral("2026-12-31"),
             QStringLiteral("2027-01-03T06:50:00Z")});
    }
    return list;
}

qsizetype CountLineEnds(const QByteArray &bytes)
{
    qsizetype count = 0;
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        const void *hit = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!hit)
            break;
        ++count;
        p = static_cast<const char *>(hit) + 1;
    }
    return count;
}

long PeakRssKiB()
{
#if defined(__unix__)
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#else
    return -1;
#endif
}

} // namespace

int main()
{
    KeepFreedMemory();
    const int rows = 1000000;
    const QByteArray list = MakeList(rows);
    const long rssAfterList = PeakRssKiB();
    const int runs = 5;

    const double scanNs = BestOfNs(runs, [&] { KeepAlive(CountLineEnds(list)); });
    std::optional<PageListSummary> summary;
    const double summaryNs = BestOfNs(runs, [&] {
        summary = SummarisePageList(list);
        KeepAlive(summary);
    });
    const long rssAfterSummary = PeakRssKiB();
    const double jsonNs = BestOfNs(runs, [&] { KeepAlive(PageListJsonLines(list)); });

    std::printf("page list: %d rows, %.1f MB of CSV; %lld groups not taken\n", rows, list.size() / 1e6,
                summary ? static_cast<long long>(summary->notTaken.size()) : -1LL);
    std::printf("  memchr line-end count (baseline) %8.1f ms\n", scanNs / 1e6);
    std::printf("  SummarisePageList                %8.1f ms\n", summaryNs / 1e6);
    std::printf("  PageListJsonLines                %8.1f ms\n", jsonNs / 1e6);
    std::printf("  peak RSS: %.1f MB with the list made, %.1f MB after the summaries\n", rssAfterList / 1024.0,
                rssAfterSummary / 1024.0);
    return summary && summary->rows == rows ? 0 : 1;
}
