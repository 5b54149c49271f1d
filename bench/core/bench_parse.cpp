// ParseSubmissionReply on a 10 MB reply page, beside one lower-casing pass
// plus forty plain searches of the same bytes; and the whole reply read once
// (ReadSubmissionReply) beside its parts read one after the other.
#include "BenchTiming.h"

#include "service_client/Request.h"
#include "service_client/SubmissionReply.h"
#include "shared/TextFile.h"

#include <QRandomGenerator>

#include <cstdio>

namespace {

// The captions differ only in their number, from 0 to 39. MakePage and main must be given this
// same list, since both derive their keys from it with WireName.
QStringList FortyCaptions()
{
    QStringList captions;
    for (int i = 0; i < 40; ++i)
        captions.append(QStringLiteral("Search Engine Number %1").arg(i));
    return captions;
}

// A page of about size bytes of HTML and script (line-feed line ends, as the
// read-back leaves them), with each engine's status markup placed at a random
// point; the keys appear in varied case.
QByteArray MakePage(qsizetype size, const QStringList &captions)
{
    // The fixed seed gives the same places on each run, so figures from separate runs refer to the
    // same page.
    QRandomGenerator random(42);
    QList<qsizetype> places;
    for (int i = 0; i < captions.size(); ++i)
        places.append(qsizetype(random.bounded(quint64(size))));

    QByteArray page;
    // The extra 64 KiB leaves room for the last row and the markup that carry the page past size,
    // without growing the buffer.
    page.reserve(size + 64 * 1024);
    page += "<html><head><title>Submission Results</title></head><body>\n";
    qsizetype block = 0;
    while (page.size() < size) {
        page += "<tr><td><font face=\"Verdana\">Document Source Row ";
        page += QByteArray::number(block);
        page += "</font></td><td>--document.src pending</td></tr>\n";
        for (int i = 0; i < captions.size(); ++i) {
            if (places[i] >= 0 && places[i] <= page.size()) {
                // The key starts at the dashes and spans the line feed, so a search has to match
                // across a line end.
                QByteArray key = "--\ndocument." + WireName(captions[i]).toUtf8() + ".src";
                if (i % 3 == 1)
                    key = key.toUpper();
                // The dots put "Success" exactly 2 * key.size() + 67 bytes after the start of the
                // key. With a key of 30 bytes: 30 for the key, 4 for the blank, equals sign, blank
                // and quote, and 93 dots make 127, which is 2 * 30 + 67.
                page += key + " = \"" + QByteArray(2 * key.size() + 67 - key.size() - 4, '.') + "Success\";\n";
                // A place of -1 fails the test above, so a key is written at most once.
                places[i] = -1;
            }
        }
        ++block;
    }
    return page;
}

} // namespace

int main()
{
    KeepFreedMemory();
    const QStringList captions = FortyCaptions();
    const QByteArray page = MakePage(10 * 1024 * 1024, captions);
    QList<QByteArray> keys;
    for (const QString &caption : captions)
        keys.append(("--\ndocument." + WireName(caption).toUtf8() + ".src").toLower());

    const QList<QByteArray> statuses = ParseSubmissionReply(page, captions);
    int found = 0;
    for (const QByteArray &status : statuses)
        found += status == "Succ" ? 1 : 0;

    const int runs = 15;
    const double baselineNs = BestOfNs(runs, [&] {
        const QByteArray lower = page.toLower();
        qsizetype sum = 0;
        for (const QByteArray &key : keys)
            sum += lower.indexOf(key);
        KeepAlive(sum);
    });
    const double parseNs = BestOfNs(runs, [&] { KeepAlive(ParseSubmissionReply(page, captions)); });

    // The session's whole reading of a reply: the statuses, Results.dat and
    // the outcomes read back from it, the site's key and the page counts. The
    // parts one after the other lower-case the page once each (three copies);
    // the reply read once lower-cases it once for all of them.
    QList<EngineSlot> slots;
    for (const QString &caption : captions)
        slots.append({caption, TickState::Ticked});
    const QString address = QStringLiteral("www.site.example/");
    const double partsNs = BestOfNs(runs, [&] {
        const QByteArray results = ResultsFileBytes(captions, ParseSubmissionReply(page, captions));
        KeepAlive(OutcomesFromResults(TextFile::SplitLines(results), slots));
        KeepAlive(ParseSiteKey(page, address));
        KeepAlive(ParseSitePages(page));
    });
    const double onceNs = BestOfNs(runs, [&] { KeepAlive(ReadSubmissionReply(page, slots, address)); });

    std::printf("reply page of %lld bytes, %d of 40 statuses found\n", static_cast<long long>(page.size()), found);
    std::printf("  lower-casing + 40 plain searches    %9.3f ms  %7.3f ns/byte\n", baselineNs / 1e6,
                baselineNs / page.size());
    std::printf("  ParseSubmissionReply                %9.3f ms  %7.3f ns/byte  (%.2fx the baseline)\n", parseNs / 1e6,
                parseNs / page.size(), parseNs / baselineNs);
    std::printf("  the reply's parts one by one        %9.3f ms  %7.3f ns/byte\n", partsNs / 1e6,
                partsNs / page.size());
    std::printf("  ReadSubmissionReply (read once)     %9.3f ms  %7.3f ns/byte  (%.2fx the parts)\n", onceNs / 1e6,
                onceNs / page.size(), onceNs / partsNs);
    return found == 40 ? 0 : 1;
}
