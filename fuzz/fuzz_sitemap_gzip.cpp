// The sitemap reader's inflating path: the input, taken as a sitemap's XML,
// is gzip-compressed here (once or, by the first byte, twice) and read back
// in pieces, so the fuzzer's changes to the XML go through zlib. A valid
// gzip file reads as its plain form does.
#include "FuzzInput.h"
#include "SitemapParser.h"

#include <zlib.h>

namespace {

QByteArray Gzip(const QByteArray &data)
{
    z_stream z {};
    if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        __builtin_trap();
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 64, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

struct Reading
{
    QStringList entries;
    SitemapParser::Stop stop = SitemapParser::Stop::None;
    SitemapParser::Kind kind = SitemapParser::Kind::Unknown;
};

Reading Read(const QByteArray &bytes, qsizetype step)
{
    Reading reading;
    SitemapParser parser(64 * 1024, [&reading](SitemapParser::Kind, const SitemapParser::Entry &entry) {
        reading.entries.append(entry.loc.toString() + QLatin1Char('\n') + entry.lastmod.toString());
        return reading.entries.size() < 10000;
    });
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!parser.feed(bytes.constData() + at, qMin(step, bytes.size() - at)))
            break;
    }
    parser.finish();
    reading.stop = parser.stop();
    reading.kind = parser.kind();
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray xml = FuzzBytes(data + 1, size - 1);
    // Plain text that begins like gzip would be inflated when plain: left out.
    if (xml.startsWith("\x1f\x8b"))
        return 0;
    const QByteArray compressed = (data[0] & 1) ? Gzip(Gzip(xml)) : Gzip(xml);
    const qsizetype step = 1 + (data[0] >> 1) * 37;
    const Reading plain = Read(xml, qMax<qsizetype>(1, xml.size()));
    const Reading inflated = Read(compressed, step);
    FUZZ_CHECK(plain.entries == inflated.entries);
    FUZZ_CHECK(plain.stop == inflated.stop);
    FUZZ_CHECK(plain.kind == inflated.kind);
    return 0;
}
