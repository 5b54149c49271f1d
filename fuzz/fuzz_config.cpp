// The service's configuration reader.
#include "FuzzInput.h"
#include "ServiceConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const ConfigResult result = ParseServiceConfig(FuzzBytes(data, size), QByteArray());
    FUZZ_CHECK(result.ok == result.errors.isEmpty());
    if (result.ok) {
        FUZZ_CHECK(result.config.engines.size() == EngineCount);
        for (const EngineConfig &engine : result.config.engines)
            FUZZ_CHECK(IsValidWireName(engine.wireName));
    }
    return 0;
}
