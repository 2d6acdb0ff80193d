#pragma once

#include <QCoroTask>

#include <functional>
#include <memory>

struct VanteryHostInfo;

namespace vantery {

class FatalErrorWindow;
class StartupSteps;
struct StartedApp;

// Starts the App on the running event loop: runs start-up, then shows the root view.
void startApp(const VanteryHostInfo &host);

// The app's quit has begun: a start from now on is no longer handed to this app, and waits
// for it to end and runs itself. Later calls do nothing.
void quitHasBegun();

// Runs start-up; when a step fails, reports the error as uncaught and shows the fatal
// error window, which calls `onFatalClosed` when closed. True when the app started.
QCoro::Task<bool> launchApp(StartupSteps &steps, StartedApp &started, std::function<void()> onFatalClosed,
                            std::unique_ptr<FatalErrorWindow> &fatal);

}  // namespace vantery
