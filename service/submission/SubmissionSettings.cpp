/*
 * Ties the names of the submission settings to the fields they fill. Each row joins one name with
 * the address of one int in the caller's struct and the two bounds for it; the struct's own
 * defaults all lie within these bounds.
 */
#include "SubmissionSettings.h"

SettingRows SubmissionSettingKeys(SubmissionSettings *s)
{
    // The rows are built from addresses inside s, so s must not be null and must stay in place for
    // as long as the rows are used.
    return {
        IntegerRow("max-timeout-ms", &s->maxTimeoutMs, 50, 120000),
        IntegerRow("indexnow-key-length", &s->indexNowKeyLength, 8, 64),
        IntegerRow("first-submission-days", &s->firstSubmissionDays, 1, 36500),
        IntegerRow("indexnow-batch-size", &s->indexNowBatchSize, 1, 10000),
        IntegerRow("key-match-seconds", &s->keyMatchSeconds, 0, 604800),
        IntegerRow("key-file-time-limit-ms", &s->keyFileTimeLimitMs, 100, 120000),
        IntegerRow("indexnow-urls-per-submission", &s->indexNowUrlsPerSubmission, 0, 100000000),
        IntegerRow("indexnow-urls-per-site-per-day", &s->indexNowUrlsPerSiteDay, 0, 1000000000),
        IntegerRow("indexnow-urls-per-network-per-day", &s->indexNowUrlsPerNetworkDay, 0, 1000000000),
        IntegerRow("indexnow-urls-per-hour", &s->indexNowUrlsPerHour, 0, 1000000000),
        IntegerRow("resend-minutes", &s->resendMinutes, 0, 10080),
        IntegerRow("site-checks-per-day", &s->siteChecksPerDay, 0, 10000000),
        IntegerRow("background-check-minutes", &s->backgroundCheckMinutes, 0, 1440),
        IntegerRow("background-check-sites", &s->backgroundCheckSites, 1, 1000),
        IntegerRow("page-report-days", &s->pageReportDays, 0, 3650),
    };
}
