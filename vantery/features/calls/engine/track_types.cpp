/*
 * Gives track kinds and sources their text names, and builds and searches simulcast ladders, where
 * the picture's area sets how many layers there are and a factor per layer sets their sizes.
 */
#include "vantery/features/calls/engine/track_types.h"

#include <algorithm>
#include <cmath>

namespace vantery::calls {

QString trackKindName(TrackKind kind) { return kind == TrackKind::audio ? QStringLiteral("audio") : QStringLiteral("video"); }

QString trackSourceName(TrackSource source) {
    switch (source) {
    case TrackSource::camera: return QStringLiteral("camera");
    case TrackSource::microphone: return QStringLiteral("microphone");
    case TrackSource::screen: return QStringLiteral("screen");
    case TrackSource::screenAudio: return QStringLiteral("screenAudio");
    case TrackSource::custom: return QStringLiteral("custom");
    }
    // Reached only by a value outside the enum; the name is then a null string.
    return {};
}

SimulcastLadder SimulcastLadder::fromPreset(int width, int height, QStringList rids, QList<double> scaleDownBy) {
    // Sizes come from peers: kept to 0..16384, with a 64-bit area.
    width = std::clamp(width, 0, 16384);
    height = std::clamp(height, 0, 16384);
    const qint64 area = qint64(width) * qint64(height);
    qsizetype layers = area < 129600 ? 1 : area < 518400 ? 2 : 3;
    // With no rids the ladder is empty, and lowest() must not be called on it.
    layers = std::min(layers, rids.size());
    SimulcastLadder ladder;
    for (qsizetype i = 0; i < layers; ++i) {
        // By default 1280x720 gives 1280x720, 640x360 and 320x180.
        double f = i < scaleDownBy.size() ? scaleDownBy[i] : std::pow(2.0, double(i));
        // Written as a negation so that NaN becomes 1 too.
        if (!(f >= 1)) f = 1;
        ladder.specs.append({rids[i], int(width / f), int(height / f)});
    }
    return ladder;
}

std::optional<int> SimulcastLadder::rankOf(const QString &rid) const {
    for (qsizetype i = 0; i < specs.size(); ++i)
        if (specs[i].rid == rid) return int(i);
    return std::nullopt;
}

}  // namespace vantery::calls
