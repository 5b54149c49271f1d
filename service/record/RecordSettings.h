#pragma once

#include "SettingRows.h"

#include <QString>

// The record: where it is, how often it is asked whether it answers, how long
// its rows are kept, and what it may refuse to write.
struct RecordSettings
{
    // An SQLite file, or a postgresql:// address shared by several
    // instances; empty = the command line's choice.
    QString database;
    // A file holding the database's password, when the address has none
    // (the credential "database-password" of the service manager comes first).
    QString databasePasswordFile;
    int databaseCheckMs = 5000;       // the record is asked this often whether it answers
    int retentionDays = 90;           // older records lose e-mail and client; 0 = kept
    int pageRetentionDays = 90;       // rows of pages absent from their site's sitemaps this long are removed
    int stopSeconds = 20;             // at the stop, queued page rows are written for at most this long
    int refusalRecordsPerMinute = 20; // refusals recorded per client and minute; the rest only counted
};

SettingRows RecordSettingKeys(RecordSettings *settings);
