// The client's reading of Profiles.dat.
#include "FuzzInput.h"
#include "profiles/ProfileFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ProfileRead read = ReadProfileFile(FuzzBytes(data, size));
    if (read.version)
        FUZZ_CHECK(!read.version->isEmpty());
    return 0;
}
