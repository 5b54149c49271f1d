// The sitemap reader's inflating path. Input that is gzip already is read as
// it is and compared with its contents inflated here; any other input is
// taken as a sitemap's XML and gzip-compressed here (once or, by the first
// byte, twice), so the fuzzer's changes to the XML go through zlib. Either
// way a valid gzip file reads as its plain form does, within the bounds of
// work and memory of fuzz_sitemap.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "SitemapParser.h"

#include <zlib.h>

#include <optional>

namespace {

// Less than the service's 50 MiB a file: every input is read twice here.
constexpr qint64 FileBound = 16 * 1048576;

// As fuzz_sitemap's: the reader holds nothing in proportion to what it reads.
constexpr FuzzBoundLimits Limits {100, 2000, 4 << 20, 0};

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

// One layer of gzip inflated whole (members one after another, as the
// reader takes them); nothing when it does not inflate cleanly or passes the bound.
std::optional<QByteArray> Gunzip(const QByteArray &data)
{
    z_stream z {};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        __builtin_trap();
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    QByteArray out;
    char step[64 * 1024];
    bool clean = false;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(step);
        z.avail_out = uInt(sizeof step);
        const int status = inflate(&z, Z_NO_FLUSH);
        out.append(step, qsizetype(sizeof step - z.avail_out));
        if (out.size() > FileBound || (status != Z_OK && status != Z_STREAM_END))
            break;
        if (status == Z_STREAM_END) {
            if (z.avail_in == 0) {
                clean = true;
                break;
            }
            inflateReset(&z);
        }
    }
    inflateEnd(&z);
    if (!clean)
        return std::nullopt;
    return out;
}

bool IsGzip(const QByteArray &bytes) { return bytes.startsWith("\x1f\x8b"); }

// The entries as read, kept as their count and a hash of their texts so
// that keeping them takes no memory of its own.
struct Entries
{
    qsizetype count = 0;
    quint64 hash = 1469598103934665603ULL;
    void add(QUtf8StringView text)
    {
        for (const char c : text)
            hash = (hash ^ quint8(c)) * 1099511628211ULL;
        hash = (hash ^ 0x10000) * 1099511628211ULL;
    }
    bool operator==(const Entries &other) const { return count == other.count && hash == other.hash; }
};

struct Reading
{
    Entries entries;
    SitemapParser::Stop stop = SitemapParser::Stop::None;
    SitemapParser::Kind kind = SitemapParser::Kind::Unknown;
};

Reading Read(const QByteArray &bytes, qsizetype step)
{
    // The bytes read were there before: only what the reading makes counts.
    const FuzzBound fuzzBound(Limits, 0);
    Reading reading;
    SitemapParser parser(FileBound, [&reading](SitemapParser::Kind, const SitemapParser::Entry &entry) {
        reading.entries.add(entry.loc);
        reading.entries.add(entry.lastmod);
        return ++reading.entries.count < 10000;
    });
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        if (!parser.feed(bytes.constData() + at, qMin(step, bytes.size() - at)))
            break;
    }
    parser.finish();
    reading.stop = parser.stop();
    reading.kind = parser.kind();
    fuzzBound.check(size_t(qMax<qint64>(bytes.size(), parser.bytes())));
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input = FuzzBytes(data + 1, size - 1);
    const qsizetype step = 1 + (data[0] >> 1) * 37;
    QByteArray xml;
    QByteArray compressed;
    if (IsGzip(input)) {
        // Two layers at most are inflated; a third is XML to the reader.
        std::optional<QByteArray> inner = Gunzip(input);
        if (inner && IsGzip(*inner))
            inner = Gunzip(*inner);
        compressed = input;
        if (!inner || IsGzip(*inner)) {
            // Nothing to compare with: read within the bounds, no more.
            Read(compressed, step);
            return 0;
        }
        xml = *inner;
    } else {
        xml = input;
        compressed = (data[0] & 1) ? Gzip(Gzip(xml)) : Gzip(xml);
    }
    const Reading plain = Read(xml, qMax<qsizetype>(1, xml.size()));
    const Reading inflated = Read(compressed, step);
    FUZZ_CHECK(plain.entries == inflated.entries);
    FUZZ_CHECK(plain.stop == inflated.stop);
    FUZZ_CHECK(plain.kind == inflated.kind);
    return 0;
}
