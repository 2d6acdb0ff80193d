#pragma once

// Removes user data, location and XMP packets from an MP4 or QuickTime file in place and zeroes
// the creation and modification times of the movie, its tracks and their media. The file keeps
// its length and every byte of media data its position, so sample offsets stay valid.

#include <QCoroTask>
#include <QtCore/QString>
#include <stdexcept>

namespace vantery::video_tools {

// The box structure does not add up; the message says where.
class Mp4FormatError : public std::runtime_error {
public:
    explicit Mp4FormatError(const QString &message) : std::runtime_error(message.toStdString()) {}
};

inline constexpr qint64 kMaxMovieBoxBytes = 67'108'864;
// Boxes inside the movie nest at most this deep; a deeper file is refused, not recursed into.
inline constexpr int kMaxBoxDepth = 16;

// True when at least one byte was rewritten. Mp4FormatError for a broken structure, or
// std::system_error from the file system. Runs on the calling thread.
bool scrubMp4MetadataNow(const QString &path);
// The same on a worker thread.
QCoro::Task<bool> scrubMp4Metadata(QString path);

}  // namespace vantery::video_tools
