#pragma once

#include <QString>

// The partner search address for a term: outer blanks removed, each inner
// blank as "+", every other character that would change the address as %XX
// (UTF-8): "http://" + host + "/cgi-bin/search.cgi?term=" + encoded term.
QString PartnerSearchAddress(const QString &searchHost, const QString &term);
