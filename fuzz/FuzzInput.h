#pragma once

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// The fuzzer's bytes as a QByteArray (a copy, so that the parsers' reads past
// the end are caught by AddressSanitizer on the fuzzer's own buffer size).
inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut into parts at NUL bytes, for targets that take several texts.
inline QList<QByteArray> FuzzParts(const uint8_t *data, size_t size, int parts)
{
    QList<QByteArray> out = FuzzBytes(data, size).split('\0');
    while (out.size() < parts)
        out.append(QByteArray());
    return out;
}

// Stops the run on a broken property: libFuzzer records the input as a finding.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            __builtin_trap();                                                                                          \
    } while (false)
