// The stored settings value as a user or another program may have left it: loading never
// fails, and what the store saves back loads again as the same settings.
#include "CorvenaConnect/SettingsStore.h"
#include "Doubles/InMemoryUserDefaults.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    cc::doubles::InMemoryUserDefaults defaults;
    defaults.setData(cc::SettingsStore::key, std::string(cc::fuzz::text(data, size)));
    cc::SettingsStore store(defaults);
    // An assignment saves everything the store holds, in its own encoding.
    store.setAlwaysWatchPath(store.alwaysWatchPath());

    cc::SettingsStore reloaded(defaults);
    CC_FUZZ_CHECK(reloaded.corvenaFolders() == store.corvenaFolders());
    CC_FUZZ_CHECK(reloaded.alwaysWatchPath() == store.alwaysWatchPath());
    CC_FUZZ_CHECK(reloaded.projectsRootPath() == store.projectsRootPath());
    return 0;
}
