#pragma once

namespace vantery {

// Registers the executable's answers to the named platform channels.
struct RunnerOptions;

// `options` are how the executable was started.
void registerNativeChannels(const RunnerOptions &options);

}  // namespace vantery
