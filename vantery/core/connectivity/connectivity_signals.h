#pragma once

#include <exception>

namespace vantery {

// How data layers report the outcome of each backend request. A failure that is not a
// network error counts as contact with the server.
class ConnectivitySignals {
public:
    virtual ~ConnectivitySignals() = default;
    // A backend request got an answer.
    virtual void requestSucceeded() = 0;
    // A backend request failed with `error` (any error; an AppException wrapping it is fine).
    virtual void requestFailed(std::exception_ptr error) = 0;
};

}  // namespace vantery
