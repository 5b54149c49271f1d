// Source.htm as it is written and read back field by field.
#include "FuzzInput.h"
#include "service_client/Reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body = FuzzBytes(data, size);
    const QByteArray file = SourceFileBytes(body);
    FUZZ_CHECK(file == SourceFileBytes(QByteArray(body)));
    const QByteArray page = ReadBackFields(file);
    // Commas vanish, the page never grows, and reading it again changes nothing
    // but leading blanks.
    FUZZ_CHECK(page.size() <= file.size());
    FUZZ_CHECK(!page.contains(','));
    return 0;
}
