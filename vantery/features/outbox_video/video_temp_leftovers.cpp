/*
 * Deletes the prefixed temporary files that were last modified before this run began.
 * markVideoTempRunStart fixes the start time once per process, deleteLeftovers turns it into a
 * cutoff by taking off the grace, and sweep does the blocking directory work on a thread pool
 * thread. Missing input or an error on the way gives a count, not an exception.
 */
#include "vantery/features/outbox_video/video_temp_leftovers.h"

#include "vantery/core/outbox/blobs/outbox_files.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QFuture>
#include <mutex>

namespace vantery {

namespace {
const QString kPrefix = QStringLiteral("video_tools_");

int sweep(const QString &directory, const QDateTime &cutoff) {
    int deleted = 0;
    try {
        QDir dir(directory);
        // An empty path would mean the current directory to QDir, so it is refused before anything
        // is listed.
        if (directory.isEmpty() || !dir.exists()) {
            return 0;
        }
        // QDir::NoSymLinks: a link is not a file of ours, whatever it points at.
        QDirIterator it(directory, {kPrefix + QLatin1Char('*')},
                        QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
        while (it.hasNext()) {
            it.next();
            const QFileInfo info = it.fileInfo();
            // The iterator's name filter ignores case by default; startsWith does not, so
            // "VIDEO_TOOLS_a.mp4" is skipped here.
            if (info.isSymLink() || !info.isFile() || !info.fileName().startsWith(kPrefix)) {
                continue;
            }
            const QDateTime modified = info.lastModified();
            // A file without a readable time is kept, and so is one modified exactly at the
            // cutoff.
            if (!modified.isValid() || modified >= cutoff) {
                continue;
            }
            if (QFile::remove(info.filePath())) {
                ++deleted;
            }
        }
    } catch (...) {
        // Anything beyond a single file ends the sweep quietly.
    }
    return deleted;
}
}  // namespace

QDateTime markVideoTempRunStart() {
    static std::once_flag once;
    static QDateTime start;
    std::call_once(once, [] { start = QDateTime::currentDateTime(); });
    return start;
}

VideoTempLeftovers::VideoTempLeftovers(DirectoryFn temporaryDirectory, RunStartFn runStart,
                                       std::chrono::milliseconds grace)
    : _temporaryDirectory(std::move(temporaryDirectory)), _runStart(std::move(runStart)), _grace(grace) {}

VideoTempLeftovers VideoTempLeftovers::forThisRun() {
    // The outbox writes its temporary videos into its private folder, never the shared one.
    return VideoTempLeftovers([] { return outbox::outboxPrivateTempDir(); },
                              []() -> std::optional<QDateTime> { return markVideoTempRunStart(); });
}

QCoro::Task<int> VideoTempLeftovers::deleteLeftovers() const {
    std::optional<QDateTime> start;
    QString directory;
    try {
        // An empty function counts as no run start, which ends in 0 before the directory is asked
        // for.
        start = _runStart ? _runStart() : std::nullopt;
        if (!start || !start->isValid()) {
            co_return 0;
        }
        directory = _temporaryDirectory ? _temporaryDirectory() : QString();
    } catch (...) {
        co_return 0;
    }
    // With a start of 12:00:00 and a grace of 2 s the cutoff is 11:59:58.
    const QDateTime cutoff = start->addMSecs(-_grace.count());
    // Captures copies, so the job on the other thread never reads this object.
    auto job = [directory, cutoff] { return sweep(directory, cutoff); };
    QFuture<int> done = QtConcurrent::run(job);
    const int count = co_await done;
    co_return count;
}

const Provider<std::shared_ptr<const VideoTempLeftovers>> videoTempLeftoversProvider(
    QStringLiteral("videoTempLeftoversProvider"), [](Ref &) -> std::shared_ptr<const VideoTempLeftovers> {
        return std::make_shared<const VideoTempLeftovers>(VideoTempLeftovers::forThisRun());
    });

}  // namespace vantery
