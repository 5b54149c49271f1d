// The service's reading of an XML-RPC ping answer (and the other channels'
// verdicts on the same answer); the first byte chooses the HTTP status.
#include "Channels.h"
#include "FuzzBound.h"
#include "FuzzInput.h"

#include <QDateTime>

namespace {

// Linear in the answer body; the verdicts keep short texts of it. A
// 256 KiB answer takes about 1 ms and 0.8 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 1000, 1 << 20, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    if (size == 0)
        return 0;
    HttpAnswer answer;
    static const int statuses[] = {200, 202, 204, 301, 400, 403, 404, 422, 429, 500, 503, 0};
    answer.httpStatus = statuses[data[0] % (sizeof(statuses) / sizeof(statuses[0]))];
    answer.body = FuzzBytes(data + 1, size - 1);
    const Verdict verdict = XmlRpcVerdict(answer);
    FUZZ_CHECK(verdict.status.size() == 4);
    FUZZ_CHECK(IndexNowVerdict(answer).status.size() == 4);
    FUZZ_CHECK(WebSubVerdict(answer).status.size() == 4);
    FUZZ_CHECK(GetTemplateVerdict(answer).status.size() == 4);
    const int seconds = RetryAfterSeconds(answer.body.left(64), 60, 3600,
                                          QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    FUZZ_CHECK(seconds >= 0 && seconds <= 3600);
    fuzzBound.check(size);
    return 0;
}
