// Reply handling of a large reply: header cut, Source.htm bytes and the
// field read-back, beside a plain memchr scan of the same bytes.
#include "BenchTiming.h"

#include "service_client/Reply.h"
#include "shared/TextFile.h"

#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

// A reply of about size bytes: an HTTP header and an HTML body of CR LF lines
// with commas and blanks in them, as the service's pages have.
QByteArray MakeReply(qsizetype size)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
    reply.reserve(size + 256);
    int line = 0;
    while (reply.size() < size) {
        reply += "  <tr><td class=\"engine\">Engine ";
        reply += QByteArray::number(line % 40);
        reply += "</td><td>submitted, waiting, status=ok</td></tr>\r\n";
        if (line % 7 == 0)
            reply += "--\ndocument.Engine_" + QByteArray::number(line % 40) + ".src = 'x';\r\n";
        ++line;
    }
    return reply;
}

qsizetype MemchrScan(const QByteArray &bytes)
{
    // Every CR of the bytes, found with memchr: one plain pass over them.
    qsizetype count = 0;
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    while (p < end) {
        const void *hit = std::memchr(p, '\r', static_cast<size_t>(end - p));
        if (!hit)
            break;
        ++count;
        p = static_cast<const char *>(hit) + 1;
    }
    return count;
}

void Measure(qsizetype size, const QString &folder)
{
    const QByteArray reply = MakeReply(size);
    const double bytes = double(reply.size());
    const int runs = size > 4 * 1024 * 1024 ? 15 : 60;

    const double scanNs = BestOfNs(runs, [&] { KeepAlive(MemchrScan(reply)); });
    const double handlingNs = BestOfNs(runs, [&] {
        const HttpReply cut = CutReplyHeader(reply);
        const QByteArray page = ReadBackFields(SourceFileBytes(cut.body));
        KeepAlive(page);
    });
    // As the exchange hands its buffer over: the reply moved in, not copied.
    const double movedNs = BestOfNs(
        runs,
        [&] {
            QByteArray copy = reply;
            copy.detach();
            return copy;
        },
        [&](QByteArray response) {
            HttpReply cut = CutReplyHeader(std::move(response));
            const QByteArray page = ReadBackFields(SourceFileBytes(std::move(cut.body)));
            KeepAlive(page);
        });
    const double readBackNs = BestOfNs(runs, [&] { KeepAlive(ReadBackFields(reply)); });
    const QString path = folder + QStringLiteral("/Source.htm");
    const double fileNs = BestOfNs(runs, [&] {
        HttpReply cut = CutReplyHeader(reply);
        TextFile::WriteAtomically(path, SourceFileBytes(std::move(cut.body)));
        const QByteArray page = ReadBackFields(TextFile::ReadBytes(path).bytes);
        KeepAlive(page);
    });

    std::printf("reply of %lld bytes\n", static_cast<long long>(reply.size()));
    std::printf("  memchr scan (baseline)              %8.3f ns/byte  %9.3f ms\n", scanNs / bytes, scanNs / 1e6);
    std::printf("  ReadBackFields alone                %8.3f ns/byte  %9.3f ms  (%.2fx the scan)\n", readBackNs / bytes,
                readBackNs / 1e6, readBackNs / scanNs);
    std::printf("  cut + Source bytes + read-back      %8.3f ns/byte  %9.3f ms  (%.2fx the scan)\n", handlingNs / bytes,
                handlingNs / 1e6, handlingNs / scanNs);
    std::printf("  the same, reply handed over (moved) %8.3f ns/byte  %9.3f ms  (%.2fx the scan)\n", movedNs / bytes,
                movedNs / 1e6, movedNs / scanNs);
    std::printf("  the same with Source.htm on disk    %8.3f ns/byte  %9.3f ms  (%.2fx the scan)\n", fileNs / bytes,
                fileNs / 1e6, fileNs / scanNs);
}

} // namespace

int main(int argc, char **argv)
{
    // "--cold" leaves the allocator as it is, so every run pays for fresh pages.
    const bool cold = argc > 1 && std::strcmp(argv[1], "--cold") == 0;
    if (!cold)
        KeepFreedMemory();
    std::printf("%s allocator\n", cold ? "cold" : "warm");
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    Measure(1024 * 1024, dir.path());
    Measure(10 * 1024 * 1024, dir.path());
    return 0;
}
