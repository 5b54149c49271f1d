// The reading of a large site's sitemaps, run by bench/service/bench-sitemaps.sh
// next to the most used sitemap reader of the npm registry. Two modes:
//
//   bench_sitemaps --serve [--files 20] [--urls-per-file 50000]
//       serves a generated site on 127.0.0.1 (robots.txt, a sitemap index,
//       gzip-compressed urlsets) and prints "origin <http://127.0.0.1:port>"
//       and "pages <n>" on standard output; runs until its standard input
//       closes or it is stopped. The site's server for other benchmarks of
//       the whole-site submission as well.
//
//   bench_sitemaps --read <origin> [--pace N]
//       reads that site's sitemaps as the service does (SitemapReading over
//       the site reader, robots.txt first) and prints the pages kept, the
//       counts, the time from start to the last page and the process's
//       peak resident memory. --pace sets site-reads-per-second (default:
//       the configuration's default, 5; 0 = unpaced).
//
//   bench_sitemaps --parse <ours|qt|expat|libxml2> FILE...
//       reads sitemap files from disk with one XML reader (inflating gzip
//       with zlib in 64 KiB steps), each entry's loc and lastmod taken out
//       as text, and prints the entries and the time; --probe says whether
//       the reader is built in. The same bounds where the reader has them:
//       no DTD, no entity but the predefined ones, elements at most 16 deep.
#include "FakeEngine.h"
#include "SiteFetcher.h"
#include "SiteFixtures.h"
#include "SiteSettings.h"
#include "SitemapReading.h"

#include "SitemapParser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstring>
#include <functional>
#include <zlib.h>

#ifdef BENCH_WITH_EXPAT
#include <expat.h>
#endif
#ifdef BENCH_WITH_LIBXML2
#include <libxml/parser.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The peak is the kernel's high-water mark for the whole process, which Linux reports in KiB. It
// cannot fall again, so memory given back later has to be measured with RssKiB.
qint64 PeakRssKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss);
}

// Takes the current resident size from the kernel's text status. For "VmRSS:   12345 kB", mid(6)
// drops the label, trimmed() the padding, and the first word gives 12345. The result is -1 when
// the file cannot be opened or has no such line.
qint64 RssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The origin can be put together only after listen() has succeeded, since it needs the port. The
// site then answers from the event loop until standard input ends, and a failed listen returns 1
// before anything is printed on standard output.
int Serve(int files, int urlsPerFile)
{
    FakeEngine site;
    site.setRecording(false);
    if (!site.listen()) {
        std::fprintf(stderr, "bench_sitemaps: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(site.port());
    const qint64 pages = ServeGeneratedSite(site, origin, files, urlsPerFile);
    std::printf("origin %s\npages %lld\n", qPrintable(origin), pages);
    // Standard output is fully buffered when it goes to a pipe, and exec() below does not return
    // for as long as the site is served. Without the flush, a script waiting for the origin would
    // not see it.
    std::fflush(stdout);
    // Ends with the standard input: the script that started it is gone.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, [&input] {
        char buffer[256];
        // The bytes read are thrown away, but they must be read, or the notifier would fire again
        // for the same input. Zero means end of file and a negative value an error; both end the
        // serving.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            // A descriptor at end of file stays readable, so the notifier is switched off to keep
            // it from firing again before the loop ends.
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QCoreApplication::exec();
}

// Runs one reading on the event loop and prints its figures once finished has fired. The order of
// the printing matters: whatever is taken from the pages comes before releasePages(), and the
// resident size after it. Returns 2 when the reading timed out, otherwise 0.
int Read(const QString &origin, double pace)
{
    SiteSettings settings;
    settings.allowPrivateSites = true; // the site is on loopback
    constexpr int TimeLimitMs = 120000;
    settings.siteReadsPerSecond = pace;
    const QUrl site(origin + QStringLiteral("/"));
    // The server listens on a port of its own choosing, so the origin's port is added to the two
    // usual ones. port(80) gives 80 when the origin names none.
    settings.sitePorts = {80, 443, site.port(80)};
    SiteFetcher fetcher(SiteFetcherSettings(settings, TimeLimitMs));
    SitemapReading reading(fetcher, SitemapLimitsFrom(settings));
    QElapsedTimer clock;
    qint64 ms = 0;
    // What the reading holds (pages, hashes, one file's state), as its
    // budget counts it, looked at every millisecond.
    qint64 heldPeak = 0;
    // The samples come from this thread's event loop, so a peak that rises and falls between two
    // ticks is missed. The figure is a lower bound of the real peak, taken from the budget that
    // the process shares.
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, qApp,
                     [&] { heldPeak = qMax(heldPeak, SiteReadingBudget::shared().used()); });
    sample.start(1);
    QObject::connect(&reading, &SitemapReading::finished, qApp, [&] {
        ms = clock.elapsed();
        QCoreApplication::quit();
    });
    // The clock starts after the fetcher, the reading and the connections are set up, so their
    // cost stays out of the time. It is read in the finished handler, before the pages are walked
    // for the counts.
    clock.start();
    reading.start(site, TimeLimitMs);
    QCoreApplication::exec();
    const SitemapOutcome &outcome = reading.outcome();
    const SitemapCounts &c = outcome.counts;
    qint64 withLastmod = 0;
    for (qsizetype i = 0; i < outcome.pages.size(); ++i)
        withLastmod += outcome.pages.lastmod(i) > 0 ? 1 : 0;
    // At least 1, so that a reading which kept no pages does not divide by zero in the averages
    // below.
    const qint64 n = qMax<qint64>(1, outcome.pages.size());
    std::printf("pages %lld\nlastmods %lld\nms %lld\npeak_kib %lld\n", qint64(outcome.pages.size()), withLastmod, ms,
                PeakRssKiB());
    // Beyond the paths' bytes: at the peak (the 5 MiB a reading takes to
    // start left out) and once read.
    const qint64 start = SitemapReading::MaxQueuedBytes + SiteReadingBudget::Grain;
    // For example, with a peak of 65,242,880 bytes, a start of 5,242,880, paths of 40,000,000 and
    // 1,000,000 pages, page_bytes_peak is 20.0: what a page costs at the peak besides its path.
    // page_bytes_kept does the same with what the finished pages hold, where no start has to be
    // taken off.
    std::printf("path_bytes %lld\nheld_peak_bytes %lld\npage_bytes_peak %.1f\npage_bytes_kept %.1f\n",
                outcome.pages.pathBytes(), heldPeak, double(heldPeak - start - outcome.pages.pathBytes()) / double(n),
                double(outcome.pages.heldBytes() - outcome.pages.pathBytes()) / double(n));
    std::printf("counts found=%lld offsite=%lld duplicate=%lld over=%lld files=%d failed=%d skipped=%d%s\n", c.found,
                c.offSite, c.duplicate, c.overBound, c.files, c.filesFailed, c.filesSkipped,
                c.timedOut ? " timed-out" : "");
    // What the process keeps once the pages are given back (they would be
    // taken out first, as a submission does).
    reading.releasePages();
    std::printf("rss_after_release_kib %lld\n", RssKiB());
    for (const QString &problem : c.problemFiles)
        std::printf("problem %s\n", qPrintable(problem));
    return c.timedOut ? 2 : 0;
}

// Hands a file's XML to `take` in steps of 64 KiB, inflated when gzip.
bool Inflated(const QByteArray &file, const std::function<bool(const char *, qsizetype, bool last)> &take)
{
    // A plain file of 150,000 bytes goes out as 65,536, 65,536 and 18,928 bytes, the third marked
    // last because 131,072 + 65,536 reaches past the end. A file of exactly 131,072 bytes has its
    // second step marked last, with no empty step after it. An empty plain file makes no call and
    // counts as read.
    constexpr qsizetype Step = 64 * 1024;
    if (!file.startsWith("\x1f\x8b")) {
        for (qsizetype at = 0; at < file.size(); at += Step) {
            if (!take(file.constData() + at, qMin(Step, file.size() - at), at + Step >= file.size()))
                return false;
        }
        return true;
    }
    z_stream z {};
    // Adding 16 to the window bits makes zlib expect a gzip header and check the gzip trailer,
    // instead of the zlib format it takes by default.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return false;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(file.constData()));
    z.avail_in = uInt(file.size());
    // One buffer serves all steps and files. The bytes given to `take` hold only until it returns,
    // because the next inflate() writes over them; being static, the buffer also rules out two
    // calls at the same time.
    static char out[Step];
    bool ok = true;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(out);
        z.avail_out = uInt(Step);
        const int status = inflate(&z, Z_NO_FLUSH);
        const qsizetype made = Step - qsizetype(z.avail_out);
        // A file cut short ends up here too: once the input is used up and inflate() can make no
        // progress, it returns Z_BUF_ERROR. That keeps the loop from running on without end.
        if (status != Z_OK && status != Z_STREAM_END) {
            ok = false;
            break;
        }
        // The step that ends the stream is handed over before the loop stops, even if it is empty,
        // since its last flag is what tells a push parser that the document is complete.
        if (!take(out, made, status == Z_STREAM_END) || status == Z_STREAM_END)
            break;
    }
    inflateEnd(&z);
    return ok;
}

// What each reader collects: the entries, their texts taken out.
struct Tally
{
    qint64 entries = 0;
    qint64 lastmods = 0;
    qint64 textBytes = 0;
    void entry(qsizetype loc, qsizetype lastmod)
    {
        ++entries;
        lastmods += lastmod > 0 ? 1 : 0;
        textBytes += loc + lastmod;
    }
};

// Checked after the depth is raised, so the 16th level is still accepted and the 17th refused. The
// Qt, Expat and libxml2 readers below use it; ParseOurs does not.
constexpr int MaxDepth = 16;

// The file's bytes are fed as they lie on disk, gzip or not, without passing through Inflated as
// they do for the other readers. The callback returns true for each entry, and the outcome is
// judged by stop() after finish().
bool ParseOurs(const QByteArray &file, Tally &tally)
{
    SitemapParser parser(qint64(1) << 30, [&tally](SitemapParser::Kind, const SitemapParser::Entry &e) {
        tally.entry(e.loc.size(), e.lastmod.size());
        return true;
    });
    constexpr qsizetype Step = 64 * 1024;
    for (qsizetype at = 0; at < file.size(); at += Step)
        parser.feed(file.constData() + at, qMin(Step, file.size() - at));
    parser.finish();
    return parser.stop() == SitemapParser::Stop::None;
}

// Depth, field and the two texts live outside the callback, so an element may begin in one 64 KiB
// step and end in a later one. In a urlset the root is at depth 1, url at 2, and loc and lastmod
// at 3. An entry is counted when its depth 2 element closes.
bool ParseQt(const QByteArray &file, Tally &tally)
{
    QXmlStreamReader xml;
    xml.setEntityExpansionLimit(0);
    int depth = 0;
    int field = 0; // 1 loc, 2 lastmod
    QString loc;
    QString lastmod;
    bool bad = false;
    const bool read = Inflated(file, [&](const char *data, qsizetype size, bool) {
        // fromRawData does not copy, so the bytes must be used while the step's buffer still holds
        // them. The loop below therefore reads tokens until the reader has run out of input, and
        // only then returns.
        xml.addData(QByteArray::fromRawData(data, size));
        for (;;) {
            const QXmlStreamReader::TokenType token = xml.readNext();
            if (token == QXmlStreamReader::Invalid) {
                // When fed in steps, a premature end just means that the reader wants more data:
                // the callback returns true and parsing goes on with the next step. Other errors
                // are final.
                bad = xml.error() != QXmlStreamReader::PrematureEndOfDocumentError;
                return !bad;
            }
            if (token == QXmlStreamReader::DTD) {
                bad = true;
                return false;
            }
            if (token == QXmlStreamReader::StartElement) {
                if (++depth > MaxDepth) {
                    bad = true;
                    return false;
                }
                if (depth == 2) {
                    // Both texts are emptied for each new entry, so one without a lastmod does not
                    // inherit that of the entry before it.
                    loc.clear();
                    lastmod.clear();
                } else if (depth == 3) {
                    const QStringView name = xml.name();
                    field = name == QLatin1String("loc") ? 1 : name == QLatin1String("lastmod") ? 2 : 0;
                }
            } else if (token == QXmlStreamReader::EndElement) {
                // The end tag belongs to the element at the current depth, so the depth is
                // compared first and lowered afterwards. The start tag does it the other way
                // round.
                if (depth == 3)
                    field = 0;
                else if (depth == 2)
                    tally.entry(loc.size(), lastmod.size());
                --depth;
            } else if (token == QXmlStreamReader::Characters && depth == 3 && field) {
                (field == 1 ? loc : lastmod).append(xml.text());
            } else if (token == QXmlStreamReader::EndDocument) {
                return true;
            }
        }
    });
    return read && !bad;
}

#ifdef BENCH_WITH_EXPAT
// Expat's handlers are plain C function pointers, so their lambdas capture nothing and reach this
// state through the user data pointer. It carries the parser as well, so that a handler can stop
// it.
struct ExpatState
{
    XML_Parser parser = nullptr;
    Tally *tally = nullptr;
    int depth = 0;
    int field = 0;
    QByteArray loc;
    QByteArray lastmod;
};

bool ParseExpat(const QByteArray &file, Tally &tally)
{
    ExpatState state;
    state.parser = XML_ParserCreate("UTF-8");
    state.tally = &tally;
    XML_SetUserData(state.parser, &state);
    // No DTD: a declaration stops the reading; entities are never expanded.
    XML_SetStartDoctypeDeclHandler(state.parser,
                                   [](void *data, const XML_Char *, const XML_Char *, const XML_Char *, int) {
                                       // XML_FALSE makes the stop final rather than a pause, and
                                       // XML_Parse then reports an error for the step.
                                       XML_StopParser(static_cast<ExpatState *>(data)->parser, XML_FALSE);
                                   });
    XML_SetElementHandler(
        state.parser,
        [](void *data, const XML_Char *name, const XML_Char **) {
            auto &s = *static_cast<ExpatState *>(data);
            if (++s.depth > MaxDepth) {
                XML_StopParser(s.parser, XML_FALSE);
                return;
            }
            if (s.depth == 2) {
                s.loc.clear();
                s.lastmod.clear();
            } else if (s.depth == 3) {
                // This parser is created without namespace handling, so names arrive with their
                // prefix. "sm:loc" is cut after the last colon and compared as "loc"; a name
                // without a colon is compared whole.
                const char *local = std::strrchr(name, ':');
                local = local ? local + 1 : name;
                s.field = std::strcmp(local, "loc") == 0 ? 1 : std::strcmp(local, "lastmod") == 0 ? 2 : 0;
            }
        },
        [](void *data, const XML_Char *) {
            auto &s = *static_cast<ExpatState *>(data);
            if (s.depth == 3)
                s.field = 0;
            else if (s.depth == 2)
                s.tally->entry(s.loc.size(), s.lastmod.size());
            --s.depth;
        });
    // One text can arrive in several pieces, for instance around an entity or at the end of a
    // step, so the pieces are appended. They are not zero-terminated, hence the explicit size.
    XML_SetCharacterDataHandler(state.parser, [](void *data, const XML_Char *text, int size) {
        auto &s = *static_cast<ExpatState *>(data);
        if (s.depth == 3 && s.field)
            (s.field == 1 ? s.loc : s.lastmod).append(text, size);
    });
    const bool read = Inflated(file, [&state](const char *data, qsizetype size, bool last) {
        return XML_Parse(state.parser, data, int(size), last ? 1 : 0) == XML_STATUS_OK;
    });
    XML_ParserFree(state.parser);
    return read;
}
#endif

#ifdef BENCH_WITH_LIBXML2
// Besides the position in the document this holds a stop flag: the handlers do not halt the parser
// themselves but set the flag, which is looked at before the next step and again at the end.
struct Libxml2State
{
    Tally *tally = nullptr;
    int depth = 0;
    int field = 0;
    QByteArray loc;
    QByteArray lastmod;
    bool stop = false;
};

bool ParseLibxml2(const QByteArray &file, Tally &tally)
{
    Libxml2State state;
    state.tally = &tally;
    xmlSAXHandler sax {};
    // libxml2 calls the namespace-aware element handlers below only when this mark is set. The
    // handlers left null are skipped, so no document tree is built and the entries are counted as
    // they stream past.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void *data, const xmlChar *local, const xmlChar *, const xmlChar *, int, const xmlChar **,
                            int, int, const xmlChar **) {
        auto &s = *static_cast<Libxml2State *>(data);
        if (++s.depth > MaxDepth) {
            s.stop = true;
            return;
        }
        if (s.depth == 2) {
            s.loc.clear();
            s.lastmod.clear();
        } else if (s.depth == 3) {
            // The handler receives the local name apart from its prefix, so no colon has to be
            // looked for as in the Expat reader.
            const char *name = reinterpret_cast<const char *>(local);
            s.field = std::strcmp(name, "loc") == 0 ? 1 : std::strcmp(name, "lastmod") == 0 ? 2 : 0;
        }
    };
    sax.endElementNs = [](void *data, const xmlChar *, const xmlChar *, const xmlChar *) {
        auto &s = *static_cast<Libxml2State *>(data);
        if (s.depth == 3)
            s.field = 0;
        else if (s.depth == 2)
            s.tally->entry(s.loc.size(), s.lastmod.size());
        --s.depth;
    };
    sax.characters = [](void *data, const xmlChar *text, int size) {
        auto &s = *static_cast<Libxml2State *>(data);
        if (s.depth == 3 && s.field)
            (s.field == 1 ? s.loc : s.lastmod).append(reinterpret_cast<const char *>(text), size);
    };
    sax.internalSubset = [](void *data, const xmlChar *, const xmlChar *, const xmlChar *) {
        static_cast<Libxml2State *>(data)->stop = true;
    };
    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr);
    // No network, no entity substitution, no DTD loaded.
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    const bool read = Inflated(file, [&](const char *data, qsizetype size, bool last) {
        if (state.stop)
            return false;
        return xmlParseChunk(context, data, int(size), last ? 1 : 0) == 0;
    });
    // Read before the context is freed, as the flag lives inside it.
    const bool wellFormed = context->wellFormed != 0;
    xmlFreeParserCtxt(context);
    return read && wellFormed && !state.stop;
}
#endif

// Returns 2 when the named reader is unknown or not built in, and 1 when a file cannot be opened
// or fails to parse. A probe ends before any file is touched, so it needs no file names.
int Parse(const QString &reader, const QStringList &files, bool probe)
{
    std::function<bool(const QByteArray &, Tally &)> parse;
    if (reader == QLatin1String("ours"))
        parse = ParseOurs;
    else if (reader == QLatin1String("qt"))
        parse = ParseQt;
#ifdef BENCH_WITH_EXPAT
    else if (reader == QLatin1String("expat"))
        parse = ParseExpat;
#endif
#ifdef BENCH_WITH_LIBXML2
    else if (reader == QLatin1String("libxml2"))
        parse = ParseLibxml2;
#endif
    if (!parse)
        return 2;
    if (probe)
        return 0;
    // All files are loaded before the clock starts, which keeps disk reads out of the time;
    // inflating is part of it. The memory needed is the sum of the file sizes.
    QList<QByteArray> bytes;
    for (const QString &name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        bytes.append(file.readAll());
    }
    Tally tally;
    QElapsedTimer clock;
    clock.start();
    // A file that fails does not stop the run, and the entries counted before its failure stay in
    // the tally. The printed count can therefore include part of a failed file.
    int failed = 0;
    for (const QByteArray &file : std::as_const(bytes))
        failed += parse(file, tally) ? 0 : 1;
    std::printf("pages %lld\nlastmods %lld\nms %lld\nfailed %d\n", tally.entries, tally.lastmods,
                qint64(clock.elapsed()), failed);
    return failed ? 1 : 0;
}

} // namespace

// The application object has to exist first, since the modes rely on qApp and its event loop. If
// several modes are given, serve goes before parse and parse before read. With the defaults,
// serving asks for 20 files of 50,000 pages, that is 1,000,000.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("serve"), QStringLiteral("Serve a generated site.")});
    parser.addOption({QStringLiteral("files"), QStringLiteral("Sitemap files of the site."), QStringLiteral("n"),
                      QStringLiteral("20")});
    parser.addOption({QStringLiteral("urls-per-file"), QStringLiteral("Pages per sitemap file."), QStringLiteral("n"),
                      QStringLiteral("50000")});
    parser.addOption({QStringLiteral("read"), QStringLiteral("Read the sitemaps of the site at this origin."),
                      QStringLiteral("origin")});
    parser.addOption({QStringLiteral("pace"), QStringLiteral("Site reads per second and origin (0: unpaced)."),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("parse"), QStringLiteral("Read the files given with this XML reader."),
                      QStringLiteral("reader")});
    parser.addOption({QStringLiteral("probe"), QStringLiteral("Whether the --parse reader is built in.")});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Sitemap files for --parse."));
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet(QStringLiteral("serve")))
        return Serve(parser.value(QStringLiteral("files")).toInt(),
                     parser.value(QStringLiteral("urls-per-file")).toInt());
    if (parser.isSet(QStringLiteral("parse")))
        return Parse(parser.value(QStringLiteral("parse")), parser.positionalArguments(),
                     parser.isSet(QStringLiteral("probe")));
    if (parser.isSet(QStringLiteral("read")))
        return Read(parser.value(QStringLiteral("read")), parser.value(QStringLiteral("pace")).toDouble());
    // showHelp() ends the process with status 2, so no return is needed after it.
    parser.showHelp(2);
}
