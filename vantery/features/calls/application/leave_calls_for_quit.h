#pragma once

// What the calls feature does when the app quits: this device's screen shares stop and its
// calls are left, every call at once; one that fails is logged and the others go on. The quit
// sequence bounds each step (750 ms and 1250 ms).

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <memory>

namespace vantery::calls {

class VideoCall;

inline constexpr std::chrono::milliseconds kStopSharesForQuitLimit{750};
inline constexpr std::chrono::milliseconds kLeaveCallsForQuitLimit{1250};

using QuitAction = std::function<QCoro::Task<void>()>;

// Starts every action at once and waits for all; a failure is logged as
// "calls: quit: <step> failed".
QCoro::Task<void> runEachForQuit(QString step, QList<QuitAction> actions);
// "leaving the call" over the controllers' leaves.
QCoro::Task<void> leaveCallsForQuit(QList<QuitAction> leaves);
// "stopping the screen share" over the calls' media.
QCoro::Task<void> stopScreenSharesForQuit(QList<std::shared_ptr<VideoCall>> calls);
// Stops this device's share of `call` when one is published or starting.
QCoro::Task<void> stopScreenShareForQuit(std::shared_ptr<VideoCall> call);

}  // namespace vantery::calls
