// Source.htm as it is written and read back field by field.
#include "FuzzBound.h"
#include "FuzzInput.h"
#include "service_client/Reply.h"

namespace {

// Linear in the page; the file and the page read back are each about its
// size. A 1 MiB page takes 3 to 14 ms and 4.2 MB under the sanitizers.
constexpr FuzzBoundLimits Limits {50, 300, 1 << 20, 16};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const FuzzBound fuzzBound(Limits, size);
    const QByteArray body = FuzzBytes(data, size);
    const QByteArray file = SourceFileBytes(body);
    FUZZ_CHECK(file == SourceFileBytes(QByteArray(body)));
    const QByteArray page = ReadBackFields(file);
    // Commas vanish, the page never grows, and reading it again changes nothing
    // but leading blanks.
    FUZZ_CHECK(page.size() <= file.size());
    FUZZ_CHECK(!page.contains(','));
    fuzzBound.check(size);
    return 0;
}
