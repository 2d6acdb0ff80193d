#pragma once

// The outcome of one save of an autosaving editor, and which errors count as a lost
// connection.

#include <exception>
#include <variant>

namespace vantery::pages {

struct AutosaveSaved {};
struct AutosaveConflict {};
struct AutosaveFailed {
    std::exception_ptr error;
};
struct AutosaveOffline {
    std::exception_ptr error;
};
using AutosaveRun = std::variant<AutosaveSaved, AutosaveConflict, AutosaveFailed, AutosaveOffline>;

// True when the error carries no code from the server: network failures, time-outs and
// other transport errors, which are worth retrying by themselves.
bool isTransientSaveError(const std::exception_ptr &error);
// True when the device's disk was full: the save is tried again by itself once there may be room.
bool isDiskFullSaveError(const std::exception_ptr &error);

}  // namespace vantery::pages
