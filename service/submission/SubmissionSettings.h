#pragma once

#include "ContractConfig.h"
#include "LimitSettings.h"
#include "OutboundSettings.h"
#include "SettingRows.h"
#include "SiteSettings.h"

// What one submission may ask and what it sends to IndexNow.
struct SubmissionSettings
{
    int maxTimeoutMs = 15000;      // caps the timeout a request asks for
    int indexNowKeyLength = 32;    // 8 to 64 hexadecimal characters
    int firstSubmissionDays = 30;  // a site's first submission sends the pages changed within this many days
    int indexNowBatchSize = 10000; // addresses per IndexNow POST (the protocol's most)
    int keyMatchSeconds = 3600;    // a key file found holding the key is not read again for this long; 0 = always
    int keyFileTimeLimitMs = 3000; // the key file's time limit
    // Page addresses sent to IndexNow at most (0 = no cap): the rest stay due.
    int indexNowUrlsPerSubmission = 50000;  // by one submission
    int indexNowUrlsPerSiteDay = 200000;    // for one site a UTC day
    int indexNowUrlsPerNetworkDay = 500000; // for the clients of one /24 or /48 a UTC day
    int indexNowUrlsPerHour = 1000000;      // for the whole service (every instance) an hour
    // A page IndexNow took is not sent again within resendMinutes; a site's
    // pages are checked at most siteChecksPerDay times a day.
    int resendMinutes = 10;
    // 0: no checks (the sitemaps are taken at their word).
    int siteChecksPerDay = 20000;
    // The checks a submission had no time for go on after its reply, for at
    // most this long, one run per site, at most backgroundCheckSites sites
    // at once; 0: not after the reply.
    int backgroundCheckMinutes = 30;
    int backgroundCheckSites = 8;
    int pageReportDays = 7; // a submission's page list is kept (and its token answers) this long; 0 = not kept
};

SettingRows SubmissionSettingKeys(SubmissionSettings *settings);

// What a submission reads of the configuration: the contract, its own
// settings, and of the rooms it drives only what it uses of them (the
// site's reading bounds, the engines' hold-back, the pace a refusal names).
struct SubmissionConfig : ContractConfig
{
    SubmissionSettings submission;
    SiteSettings site;
    OutboundSettings outbound;
    LimitSettings limits;
};
