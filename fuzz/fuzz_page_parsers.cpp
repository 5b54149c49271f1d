// The client's readers of the service's pages: the update page and the
// statuses, the site's key and the page counts of a submission reply, and the
// profile file made from an update.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "service_client/ProfileUpdate.h"
#include "service_client/SubmissionReply.h"
#include "wire/WireContract.h"

namespace {

// Each reader is linear in the page (the statuses of at most 40 captions);
// what they keep are parts of it. A 1 MiB page takes about 10 ms and 2 to
// 4 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 500, 1 << 20, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray page = FuzzBytes(data, size);
    const UpdatePage update = ParseUpdatePage(page);
    // Names and statuses are limited in characters (a page may be UTF-8 or
    // Windows-1252), not in bytes or UTF-16 units.
    for (const QString &name : update.names)
        FUZZ_CHECK(!name.isEmpty() && name.toUcs4().size() <= 20);
    const QByteArray profile = ProfilesFileBytes(QStringLiteral("12/14/2026 8:00:00 PM"), update);
    FUZZ_CHECK(profile.endsWith("\r\n"));
    // The statuses are looked for by the captions of the client's slots,
    // never more than it has.
    const QStringList captions = update.names.isEmpty()
        ? QStringList {QStringLiteral("Alpha Search"), QStringLiteral("Beta"), QStringLiteral("x")}
        : update.names.mid(0, EngineSlotCount);
    const QList<QByteArray> statuses = ParseSubmissionReply(page, captions);
    FUZZ_CHECK(statuses.size() == captions.size());
    for (const QByteArray &status : statuses)
        FUZZ_CHECK(QString::fromUtf8(status).toUcs4().size() <= 4);
    // The site's key: a key is one line, its file name has no folder part.
    const SiteKeyInfo key = ParseSiteKey(page, QStringLiteral("www.site.example/shop"));
    FUZZ_CHECK(key.isEmpty() == key.fileName.isEmpty());
    FUZZ_CHECK(!key.key.contains(QLatin1Char('\n')) && !key.fileName.contains(QLatin1Char('/')));
    // The reply read as a whole: the counts are whole numbers from 0, and
    // only as many problem files as the contract allows are kept.
    const SitePagesInfo pages = ReadSubmissionReply(page, {}, QStringLiteral("www.site.example/shop")).pages;
    FUZZ_CHECK(pages.found >= 0 && pages.due >= 0 && pages.sent >= 0 && pages.unchanged >= 0 && pages.dropped >= 0
               && pages.waiting >= 0);
    FUZZ_CHECK(pages.present || pages.problemFiles.isEmpty());
    FUZZ_CHECK(pages.problemFiles.size() <= Wire::MaxSitemapProblemMarkers);
    fuzzBound.check(size);
    return 0;
}
