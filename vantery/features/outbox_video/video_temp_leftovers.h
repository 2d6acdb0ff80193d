#pragma once

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/providers/provider.h"

namespace vantery {

// The local time of the first call in this process; every later call gives the same value.
// Start-up calls it first thing, so files of video compression older than it belong to
// an earlier run.
QDateTime markVideoTempRunStart();

// Removes files that earlier runs' video compression left in the temporary directory
// (names beginning "video_tools_"). Only files modified before the run start minus the
// grace go; a file of this run that is still being written is never touched.
class VideoTempLeftovers {
public:
    using DirectoryFn = std::function<QString()>;
    using RunStartFn = std::function<std::optional<QDateTime>()>;

    VideoTempLeftovers(DirectoryFn temporaryDirectory, RunStartFn runStart,
                       std::chrono::milliseconds grace = std::chrono::seconds(2));

    // The cleaner start-up uses: the system temporary directory and markVideoTempRunStart.
    static VideoTempLeftovers forThisRun();

    // Lists the directory without following links and deletes the matching files; answers
    // how many went. One file's error skips that file; any other error ends the sweep with
    // the count so far. Without a run start nothing is deleted. Never fails.
    QCoro::Task<int> deleteLeftovers() const;

private:
    DirectoryFn _temporaryDirectory;
    RunStartFn _runStart;
    std::chrono::milliseconds _grace;
};

// The app's cleaner (the defaults of forThisRun); the local data wiper reads it.
extern const Provider<std::shared_ptr<const VideoTempLeftovers>> videoTempLeftoversProvider;

}  // namespace vantery
