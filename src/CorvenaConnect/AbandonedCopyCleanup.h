#pragma once

#include "CorvenaConnect/SettingsStore.h"
#include "Platform/WorkQueue.h"

namespace cc {

// Takes away what copies cut off part-way left in the destination folders (a drive pulled out
// during a copy leaves its temporary file there): each copy cleans the folder it copies into,
// and this cleans every destination when a drive may have come back (something was mounted),
// so that a drive plugged in again does not wait for the next copy to be tidied.
class AbandonedCopyCleanup {
public:
    AbandonedCopyCleanup(SettingsStore& settings, platform::WorkQueue& utilityQueue)
        : settings_(settings), utilityQueue_(utilityQueue)
    {
    }

    // On the main thread: the destinations are read now, cleaned on the utility queue (a
    // folder on a slow drive never holds up the main thread).
    void mountsChanged();

private:
    SettingsStore& settings_;
    platform::WorkQueue& utilityQueue_;
};

} // namespace cc
