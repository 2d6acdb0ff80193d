#pragma once

#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <chrono>
#include <functional>

namespace vantery {

// Whether a message of the toolkit says that its X connection broke. The toolkit then calls
// exit() from inside the event loop: the message is the last moment the app runs.
bool isDisplayLossMessage(QtMsgType type, const QString &message);

// Calls `onLost` once, on the UI thread, when the toolkit reports that the display went away,
// before the message goes on to the handler installed before this one.
void watchDisplayLoss(std::function<void()> onLost);

// Delivers what was posted to the UI thread (queued calls, the answers of the database threads)
// until `done` answers true or `bound` has passed, without the event dispatcher: once the display
// is gone, a turn of the event loop ends the process. True when `done` came true.
bool deliverPostedUntil(const std::function<bool()> &done, std::chrono::milliseconds bound);

}  // namespace vantery
