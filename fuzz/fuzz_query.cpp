// The service's reading of a submission or key query.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "SubmissionQuery.h"

namespace {

// Linear in the query; what it keeps are its decoded parts, each pair a
// few dozen bytes of list beside its text. A 16 KiB query takes 3 to 10 ms
// and 0.2 MB (8,192 empty fields: 1.3 MB) under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 2000, 1 << 20, 256};

const SubmissionConfig &Config()
{
    static const SubmissionConfig config = [] {
        SubmissionConfig c;
        for (int i = 0; i < EngineCount; ++i)
            c.engines.append({QStringLiteral("Engine_%1").arg(i), Channel::None, QString()});
        return c;
    }();
    return config;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray query = FuzzBytes(data, size);
    const SubmissionDecode decoded = DecodeSubmission(query, Config());
    FUZZ_CHECK(decoded.ok == decoded.problem.isEmpty());
    FUZZ_CHECK(!decoded.problem.contains(QLatin1Char(',')));
    if (decoded.ok) {
        FUZZ_CHECK(!decoded.request.engines.isEmpty());
        FUZZ_CHECK(decoded.request.timeoutMs >= 1 && decoded.request.timeoutMs <= Config().submission.maxTimeoutMs);
        FUZZ_CHECK(!IsLocalOnlyHost(decoded.request.site.host));
    }
    for (const auto &pair : DecodeQuery(query))
        FUZZ_CHECK(pair.first.size() + pair.second.size() <= query.size());
    QString problem;
    const SiteAddress site = CheckSiteAddress(QString::fromUtf8(query), &problem);
    FUZZ_CHECK(problem.isEmpty() == !site.url.isEmpty());
    fuzzBound.check(size);
    return 0;
}
