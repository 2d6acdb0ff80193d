/*
 * Builds the text that a remote-control error puts in the log. The kind's name goes between fixed
 * brackets, and the describer passed in decides what is said of the cause.
 */
#include "vantery/features/remote_control/remote_control_exception.h"

namespace vantery {

QString remoteControlErrorKindName(RemoteControlErrorKind kind) {
    switch (kind) {
        case RemoteControlErrorKind::notAllowed:
            return QStringLiteral("notAllowed");
        case RemoteControlErrorKind::notFound:
            return QStringLiteral("notFound");
        case RemoteControlErrorKind::invalidArgument:
            return QStringLiteral("invalidArgument");
        case RemoteControlErrorKind::wrongState:
            return QStringLiteral("wrongState");
        case RemoteControlErrorKind::tooSoon:
            return QStringLiteral("tooSoon");
        case RemoteControlErrorKind::network:
            return QStringLiteral("network");
        case RemoteControlErrorKind::other:
            return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("other");
}

RemoteControlException::RemoteControlException(RemoteControlErrorKind kind_, std::exception_ptr cause_)
    : std::runtime_error("remote control error"), kind(kind_), cause(std::move(cause_)) {}

QString RemoteControlException::safeLogText(const CauseDescriber &describeCause) const {
    QString text = QStringLiteral("RemoteControlException(") + remoteControlErrorKindName(kind) + QLatin1Char(')');
    // Calling an empty std::function would throw, so without a describer the text ends at the
    // bracket. A null cause is still passed on, so the describer must accept one.
    if (describeCause) {
        text += describeCause(cause);
    }
    return text;
}

}  // namespace vantery
