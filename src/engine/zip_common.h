#pragma once
// What the zip and unzip components share: the progress event, the engine
// check and the number of cores to work on.
#include <functional>
#include <string>

namespace engine {

// A progress event: the item at hand, a percentage, and a cancel flag that is
// false on entry (setting it asks the component to stop).
using ZipCallback = std::function<void(const std::string& szItem, int Percent, bool& DoCancel)>;

// Whether the zip engine can do its job, checked when a component is built.
enum class EngineStatus {
    Ready,
    LibraryMissing,  // the engine cannot be used at all
    EntryMissing,    // the engine is there but lacks what the component needs
};

// The cores this process may run on (a taskset narrows them), at least one.
unsigned UsableCores();

}  // namespace engine
