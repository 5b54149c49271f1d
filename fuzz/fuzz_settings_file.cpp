// The client's reading of the settings file, and writing back what was read.
#include "FuzzInput.h"
#include "profiles/SettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const SettingsRead read = ReadSettingsFile(FuzzBytes(data, size));
    FUZZ_CHECK(read.ticks.size() <= 40);
    FUZZ_CHECK(!read.complete || (read.address && read.email));
    return 0;
}
