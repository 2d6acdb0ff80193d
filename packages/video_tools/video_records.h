#pragma once

// The records that cross between the app and the native video tools, and the errors of the
// package. Answers of the native side are maps (as a platform channel gives them) and are
// read here, so that a malformed answer becomes one of the package's own error codes.

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QVariantMap>
#include <optional>
#include <stdexcept>
#include <variant>

namespace vantery::video_tools {

// The package's error: a code of its own ("no_video", "no_frame", "export_failed",
// "canceled") or the native side's code, passed on unchanged with its message.
class VideoToolsException : public std::runtime_error {
public:
    explicit VideoToolsException(QString code, std::optional<QString> message = std::nullopt);
    QString code;
    std::optional<QString> message;
    // "VideoToolsException(code: message)", the message part only when there is one.
    QString toString() const;
};

// The platform has no native side for this operation: callers treat it as "not available".
class VideoToolsUnimplemented : public std::runtime_error {
public:
    explicit VideoToolsUnimplemented(const QString &method);
};

// A local video file.
struct VideoFile {
    QString path;
};

// A video held in memory; the content type may be unknown.
struct VideoBytes {
    QByteArray bytes;
    std::optional<QString> contentType;
};

using VideoSource = std::variant<VideoFile, VideoBytes>;

struct VideoInfo {
    std::optional<qint64> durationMs;
    int width = 0;
    int height = 0;
    int rotation = 0;  // 0, 90, 180 or 270
    std::optional<QString> codec;
    std::optional<bool> isHdr;
    std::optional<double> frameRate;

    // Fails with "no_video" when width or height is missing or below 1.
    static VideoInfo fromMap(const QVariantMap &map);
    QString toString() const;
};

// A rotation in degrees turned to the nearest quarter turn: -90 gives 270, 405 gives 90.
int normalisedRotation(qint64 degrees);

struct CompressedVideo {
    QString path;
    qint64 sizeBytes = 0;
    int width = 0;
    int height = 0;
    std::optional<qint64> durationMs;
    QString contentType = QStringLiteral("video/mp4");
    bool passedThrough = false;

    // Fails with "export_failed", "no output" without a path or a positive size.
    static CompressedVideo fromMap(const QVariantMap &map);
    QString toString() const;
};

struct VideoCompressOptions {
    int maxLongEdge = 1280;
    int videoBitrate = 2'500'000;
    int audioBitrate = 128'000;
    bool toSdr = true;
    int maxFrameRate = 30;
    // The ceiling of the pass-through rule; not sent to the native side.
    int passThroughBitrate = 3'000'000;

    // The first five fields, as the native "compress" call takes them.
    QVariantMap toMap() const;
};

}  // namespace vantery::video_tools
