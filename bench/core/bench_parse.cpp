// ParseSubmissionReply on a 10 MB reply page, beside one lower-casing pass
// plus forty plain searches of the same bytes.
#include "BenchTiming.h"

#include "service_client/Request.h"
#include "service_client/SubmissionReply.h"

#include <QRandomGenerator>

#include <cstdio>

namespace {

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
    QRandomGenerator random(42);
    QList<qsizetype> places;
    for (int i = 0; i < captions.size(); ++i)
        places.append(qsizetype(random.bounded(quint64(size))));

    QByteArray page;
    page.reserve(size + 64 * 1024);
    page += "<html><head><title>Submission Results</title></head><body>\n";
    qsizetype block = 0;
    while (page.size() < size) {
        page += "<tr><td><font face=\"Verdana\">Document Source Row ";
        page += QByteArray::number(block);
        page += "</font></td><td>--document.src pending</td></tr>\n";
        for (int i = 0; i < captions.size(); ++i) {
            if (places[i] >= 0 && places[i] <= page.size()) {
                QByteArray key = "--\ndocument." + WireName(captions[i]).toUtf8() + ".src";
                if (i % 3 == 1)
                    key = key.toUpper();
                page += key + " = \"" + QByteArray(2 * key.size() + 67 - key.size() - 4, '.') + "Success\";\n";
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

    std::printf("reply page of %lld bytes, %d of 40 statuses found\n", static_cast<long long>(page.size()), found);
    std::printf("  lower-casing + 40 plain searches    %9.3f ms  %7.3f ns/byte\n", baselineNs / 1e6,
                baselineNs / page.size());
    std::printf("  ParseSubmissionReply                %9.3f ms  %7.3f ns/byte  (%.2fx the baseline)\n", parseNs / 1e6,
                parseNs / page.size(), parseNs / baselineNs);
    return found == 40 ? 0 : 1;
}
