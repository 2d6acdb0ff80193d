#pragma once

// What the transport and the media side of calls both speak of: the kinds and sources of
// tracks, a picture preset and the ladder of simulcast layers a layout gives.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace vantery::calls {

enum class TrackKind { audio, video };
enum class TrackSource { camera, microphone, screen, screenAudio, custom };

QString trackKindName(TrackKind kind);        // "audio"
QString trackSourceName(TrackSource source);  // "screenAudio"

struct VideoPreset {
    int width = 1280;
    int height = 720;
    int frameRate = 30;
    bool operator==(const VideoPreset &) const = default;
};

struct SimulcastLayerSpec {
    QString rid;
    int width = 0;
    int height = 0;
    bool operator==(const SimulcastLayerSpec &) const = default;
};

struct SimulcastLadder {
    QList<SimulcastLayerSpec> specs;  // highest first
    // One layer below 129,600 pixels, two below 518,400, else three (as many as there are rids).
    static SimulcastLadder fromPreset(int width, int height,
                                      QStringList rids = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                      QList<double> scaleDownBy = {1, 2, 4});
    static SimulcastLadder fromPreset(const VideoPreset &preset,
                                      QStringList rids = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                      QList<double> scaleDownBy = {1, 2, 4}) {
        return fromPreset(preset.width, preset.height, std::move(rids), std::move(scaleDownBy));
    }
    static SimulcastLadder h720() { return fromPreset(1280, 720); }
    const SimulcastLayerSpec &lowest() const { return specs.last(); }
    std::optional<int> rankOf(const QString &rid) const;
    bool operator==(const SimulcastLadder &) const = default;
};

}  // namespace vantery::calls
