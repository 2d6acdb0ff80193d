/*
 * Builds the JSON maps that describe a camera, microphone or screen capture, and reads such maps
 * back into the engine's values. Writers and readers share nothing but the key names and nesting,
 * so a key changed in a builder must change in its reader too. The device ordering at the end is
 * separate: it ranks devices for trying one after another, without touching the maps.
 */
#include "vantery/features/calls/media/constraints.h"

#include <QtCore/QJsonArray>

#include <algorithm>

namespace vantery::calls {

// The id sits in a list under "optional", the shape selectedSourceId() walks. Callers merge this
// object into a section, so its one key must not clash with theirs.
QJsonObject deviceSelector(const QString &deviceId) {
    return {{QStringLiteral("optional"), QJsonArray{QJsonObject{{QStringLiteral("sourceId"), deviceId}}}}};
}

QJsonObject cameraConstraints(const CameraOptions &options, const std::optional<MediaDevice> &device) {
    QJsonObject video{{QStringLiteral("width"), options.preset.width},
                      {QStringLiteral("height"), options.preset.height},
                      {QStringLiteral("frameRate"), options.preset.frameRate}};
    // A named device and a facing mode exclude each other: the facing is written when there is no
    // device or its id is empty.
    if (device && !device->deviceId.isEmpty()) {
        const QJsonObject sel = deviceSelector(device->deviceId);
        for (auto it = sel.begin(); it != sel.end(); ++it) video.insert(it.key(), it.value());
    } else {
        video.insert(QStringLiteral("facingMode"), options.facing == CameraFacing::user ? QStringLiteral("user") : QStringLiteral("environment"));
    }
    return {{QStringLiteral("audio"), false}, {QStringLiteral("video"), video}};
}

QJsonObject microphoneConstraints(const std::optional<MediaDevice> &device) {
    QJsonObject audio{{QStringLiteral("echoCancellation"), true},
                      {QStringLiteral("noiseSuppression"), true},
                      {QStringLiteral("autoGainControl"), true}};
    if (device && !device->deviceId.isEmpty()) {
        const QJsonObject sel = deviceSelector(device->deviceId);
        for (auto it = sel.begin(); it != sel.end(); ++it) audio.insert(it.key(), it.value());
    }
    return {{QStringLiteral("video"), false}, {QStringLiteral("audio"), audio}};
}

QJsonObject desktopScreenConstraints(const ScreenShareOptions &options, const QString &sourceId) {
    // The exact id is what displaySourceIdOf() looks for, and the rate under "mandatory" is what
    // displayFrameRateOf() tries first. webScreenConstraints() writes no id and puts its rate
    // under "ideal", the second place tried.
    QJsonObject video{{QStringLiteral("deviceId"), QJsonObject{{QStringLiteral("exact"), sourceId}}},
                      {QStringLiteral("mandatory"), QJsonObject{{QStringLiteral("frameRate"), double(options.frameRate)}}}};
    if (options.borderless) video.insert(QStringLiteral("borderless"), true);
    return {{QStringLiteral("audio"), options.audio}, {QStringLiteral("video"), video}};
}

QJsonObject webScreenConstraints(const ScreenShareOptions &options) {
    return {{QStringLiteral("audio"), options.audio},
            {QStringLiteral("video"), QJsonObject{{QStringLiteral("frameRate"), QJsonObject{{QStringLiteral("ideal"), options.frameRate}}}}}};
}

std::optional<QString> selectedSourceId(const QJsonValue &section) {
    // toObject() gives an empty object for a section that is a plain true or false, so such a
    // section ends at the array check with no id.
    const QJsonValue optional = section.toObject().value(QStringLiteral("optional"));
    if (!optional.isArray()) return std::nullopt;
    for (const QJsonValue &v : optional.toArray()) {
        const QJsonValue id = v.toObject().value(QStringLiteral("sourceId"));
        if (id.isString() && !id.toString().isEmpty()) return id.toString();
    }
    return std::nullopt;
}

rtc::CaptureConstraints captureConstraintsFrom(const QJsonObject &constraints) {
    rtc::CaptureConstraints c;
    const QJsonValue audio = constraints.value(QStringLiteral("audio"));
    const QJsonValue video = constraints.value(QStringLiteral("video"));
    // A section asks for capture either as an object or as a plain true. An absent key gives an
    // undefined value, which is neither, and so reads as false.
    c.audio = audio.isObject() || audio.toBool();
    c.video = video.isObject() || video.toBool();
    c.audioDeviceId = selectedSourceId(audio).value_or(QString());
    c.videoDeviceId = selectedSourceId(video).value_or(QString());
    const QJsonObject v = video.toObject();
    // The capture request's own defaults stay in force where a size or rate is missing or isn't a
    // whole number.
    c.width = v.value(QStringLiteral("width")).toInt(c.width);
    c.height = v.value(QStringLiteral("height")).toInt(c.height);
    c.frameRate = v.value(QStringLiteral("frameRate")).toInt(c.frameRate);
    return c;
}

std::optional<QString> displaySourceIdOf(const QJsonObject &constraints) {
    const QJsonValue id = constraints.value(QStringLiteral("video")).toObject().value(QStringLiteral("deviceId")).toObject().value(QStringLiteral("exact"));
    // An empty string is still returned as an id here, unlike in selectedSourceId(), which skips
    // empty ones.
    if (!id.isString()) return std::nullopt;
    return id.toString();
}

int displayFrameRateOf(const QJsonObject &constraints) {
    const QJsonObject video = constraints.value(QStringLiteral("video")).toObject();
    const double rate = video.value(QStringLiteral("mandatory")).toObject().value(QStringLiteral("frameRate")).toDouble(0);
    // The fraction is cut off, so 29.97 becomes 29. A missing or zero rate falls through to the
    // "ideal" one, and then to 15.
    if (rate > 0) return int(rate);
    return video.value(QStringLiteral("frameRate")).toObject().value(QStringLiteral("ideal")).toInt(15);
}

QList<MediaDevice> prioritizeDevices(const QList<MediaDevice> &devices, const QList<MediaDevice> &failed,
                                     const std::optional<MediaDevice> &preferred, std::optional<CameraFacing> facing) {
    // Lower ranks are tried sooner, and the first matching test decides, so their order matters. A
    // preferred device gets 0 even if it has failed. A default device whose label contains
    // "virtual" gets 1, because the default test comes before that one, while the phone microphone
    // test comes earlier and gives 3 even to a default.
    auto rank = [&](const MediaDevice &d) {
        const QString label = d.label.toLower();
        if (preferred && sameDeviceAs(d, *preferred)) return 0;
        if (std::any_of(failed.begin(), failed.end(), [&](const MediaDevice &f) { return sameDeviceAs(d, f); })) return 4;
        if (label.contains(QLatin1String("iphone microphone"))) return 3;
        if (d.isDefault) return 1;
        if (label.contains(QLatin1String("virtual"))) return 3;
        if (d.kind == MediaDeviceKind::videoInput) {
            for (const char *w : {"nvidia broadcast", "snap camera", "xsplit vcam", "manycam", "mmhmm"})
                if (label.contains(QLatin1String(w))) return 3;
        }
        return 2;
    };
    // Breaks ties within a rank: 0 for a match or when no facing is asked for, 1 for a device that
    // doesn't tell its facing, 2 for one known to face the other way.
    auto facingRank = [&](const MediaDevice &d) {
        if (!facing || d.facing == facing) return 0;
        return d.facing ? 2 : 1;
    };
    struct Ranked { int rank, facing; qsizetype at; };
    QList<Ranked> order;
    for (qsizetype i = 0; i < devices.size(); ++i) order.append({rank(devices[i]), facingRank(devices[i]), i});
    // Sorting indexes leaves the input untouched, and the index as last key keeps equals in their
    // given order. A failed, a plain, a default and a preferred device, listed so, rank 4, 2, 1, 0
    // and come out reversed.
    std::stable_sort(order.begin(), order.end(), [](const Ranked &a, const Ranked &b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        if (a.facing != b.facing) return a.facing < b.facing;
        return a.at < b.at;
    });
    QList<MediaDevice> out;
    for (const Ranked &r : order) out.append(devices[r.at]);
    return out;
}

}  // namespace vantery::calls
