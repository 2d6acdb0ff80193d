#pragma once

#include <QtCore/QString>
#include <stdexcept>

#include "vantery/core/errors/common_errors.h"

namespace vantery {

// An error event of the update framework: only its message.
class DesktopUpdateError : public std::runtime_error, public SelfDescribingError {
public:
    explicit DesktopUpdateError(QString message_)
        : std::runtime_error("desktop update error"), message(std::move(message_)) {}
    // "DesktopUpdateError: " and the message's first 160 characters; no cause is described.
    QString safeLogText(const CauseDescriber &describeCause) const override;
    QString message;
};

}  // namespace vantery
