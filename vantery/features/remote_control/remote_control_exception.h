#pragma once

#include <QtCore/QString>
#include <exception>
#include <stdexcept>

#include "vantery/core/errors/common_errors.h"

namespace vantery {

// What went wrong in a remote-control backend call; each kind stands for one SQLSTATE.
enum class RemoteControlErrorKind { notAllowed, notFound, invalidArgument, wrongState, tooSoon, network, other };

QString remoteControlErrorKindName(RemoteControlErrorKind kind);

// The error of every remote-control operation: its kind and the error underneath.
class RemoteControlException : public std::runtime_error, public SelfDescribingError {
public:
    RemoteControlException(RemoteControlErrorKind kind_, std::exception_ptr cause_ = nullptr);

    // "RemoteControlException(<kind>)" then what `describeCause` makes of the cause.
    QString safeLogText(const CauseDescriber &describeCause) const override;

    RemoteControlErrorKind kind;
    std::exception_ptr cause;
};

}  // namespace vantery
