/*
 * Turns the loosely typed maps of the native side into checked records, and the compress options
 * back into a map. numberOf and integerOf read each number by its actual type, so a value of the
 * wrong type counts as missing. Each fromMap throws a VideoToolsException when a field it cannot
 * do without is unusable, and leaves other bad fields unknown or at a neutral value.
 */
#include "packages/video_tools/video_records.h"

#include <cmath>

namespace vantery::video_tools {

namespace {

QString describe(const QString &code, const std::optional<QString> &message) {
    return message ? code + QStringLiteral(": ") + *message : code;
}

// A number of the answer: any integer or floating-point value; anything else is absent.
std::optional<double> numberOf(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (std::isnan(d)) return std::nullopt;
        return d;
    }
    default:
        return std::nullopt;
    }
}

// Truncated toward zero; none beyond what 64 bits hold.
std::optional<qint64> integerOf(const QVariant &value) {
    const std::optional<double> d = numberOf(value);
    // 9.2e18 lies just under 2^63, about 9.22e18, so the conversions below stay in range.
    if (!d || !std::isfinite(*d) || std::fabs(*d) >= 9.2e18) return std::nullopt;
    // Read directly because a double holds whole numbers exactly only up to 2^53: 9007199254740993
    // would come back as 9007199254740992.
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::ULongLong) return value.toLongLong();
    return static_cast<qint64>(std::trunc(*d));
}

QString orNull(const std::optional<qint64> &v) { return v ? QString::number(*v) : QStringLiteral("null"); }

}  // namespace

// The base is initialised before the members, so describe() still sees `c` and `m` before they are
// moved from.
VideoToolsException::VideoToolsException(QString c, std::optional<QString> m)
    : std::runtime_error(describe(c, m).toStdString()), code(std::move(c)), message(std::move(m)) {}

QString VideoToolsException::toString() const {
    return QStringLiteral("VideoToolsException(") + describe(code, message) + QLatin1Char(')');
}

VideoToolsUnimplemented::VideoToolsUnimplemented(const QString &method)
    : std::runtime_error(
          (QStringLiteral("video_tools: ") + method + QStringLiteral(" is not implemented on this platform yet"))
              .toStdString()) {}

// Rounds to the nearest quarter turn, giving 0, 90, 180 or 270. In C++ the remainder keeps the
// sign, hence the added 360: -90 becomes 270. The last % 4 wraps the top: 350 gives 395 / 90 = 4,
// which becomes 0.
int normalisedRotation(qint64 degrees) {
    const qint64 r = ((degrees % 360) + 360) % 360;
    return static_cast<int>((((r + 45) / 90) % 4) * 90);
}

VideoInfo VideoInfo::fromMap(const QVariantMap &map) {
    const std::optional<qint64> width = integerOf(map.value(QStringLiteral("width")));
    const std::optional<qint64> height = integerOf(map.value(QStringLiteral("height")));
    // A video without a usable size is refused outright; the upper bound lets the casts to int
    // below keep the value.
    if (!width || !height || *width < 1 || *height < 1 || *width > INT32_MAX || *height > INT32_MAX) {
        throw VideoToolsException(QStringLiteral("no_video"), QStringLiteral("no video size"));
    }
    VideoInfo info;
    info.width = static_cast<int>(*width);
    info.height = static_cast<int>(*height);
    const std::optional<qint64> duration = integerOf(map.value(QStringLiteral("durationMs")));
    // Zero or negative stays unknown, and canPassThrough then refuses the video.
    if (duration && *duration >= 1) info.durationMs = duration;
    const QVariant codec = map.value(QStringLiteral("codec"));
    if (codec.typeId() == QMetaType::QString && !codec.toString().isEmpty()) info.codec = codec.toString();
    const QVariant hdr = map.value(QStringLiteral("isHdr"));
    // Anything but a real bool leaves the flag unknown, which is not the same as false.
    if (hdr.typeId() == QMetaType::Bool) info.isHdr = hdr.toBool();
    const std::optional<double> rate = numberOf(map.value(QStringLiteral("frameRate")));
    if (rate && *rate > 0 && std::isfinite(*rate)) info.frameRate = rate;
    const std::optional<qint64> rotation = integerOf(map.value(QStringLiteral("rotation")));
    // A missing rotation counts as 0.
    info.rotation = normalisedRotation(rotation.value_or(0));
    return info;
}

QString VideoInfo::toString() const {
    return QStringLiteral("VideoInfo(%1x%2, %3ms, rotation %4, %5, hdr %6)")
        .arg(width)
        .arg(height)
        .arg(orNull(durationMs))
        .arg(rotation)
        .arg(codec.value_or(QStringLiteral("null")))
        .arg(isHdr ? (*isHdr ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"));
}

CompressedVideo CompressedVideo::fromMap(const QVariantMap &map) {
    const QVariant path = map.value(QStringLiteral("path"));
    const std::optional<qint64> size = integerOf(map.value(QStringLiteral("sizeBytes")));
    // Without a path or with an empty file there is no result to hand on, so the export counts as
    // failed.
    if (path.typeId() != QMetaType::QString || path.toString().isEmpty() || !size || *size < 1) {
        throw VideoToolsException(QStringLiteral("export_failed"), QStringLiteral("no output"));
    }
    CompressedVideo out;
    out.path = path.toString();
    out.sizeBytes = *size;
    // Unlike in VideoInfo, a missing or unusable size is no error here and becomes 0.
    const auto dimension = [&](const char *key) {
        const std::optional<qint64> v = integerOf(map.value(QLatin1String(key)));
        return v && *v > 0 && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
    };
    out.width = dimension("width");
    out.height = dimension("height");
    const std::optional<qint64> duration = integerOf(map.value(QStringLiteral("durationMs")));
    if (duration && *duration >= 1) out.durationMs = duration;
    return out;
}

QString CompressedVideo::toString() const {
    return QStringLiteral("CompressedVideo(%1x%2, %3 bytes, %4ms, %5%6)")
        .arg(width)
        .arg(height)
        .arg(sizeBytes)
        .arg(orNull(durationMs))
        .arg(contentType)
        .arg(passedThrough ? QStringLiteral(", passed through") : QString());
}

// These keys are what the native side receives. passThroughBitrate is not among them, since
// canPassThrough uses it before any native encode.
QVariantMap VideoCompressOptions::toMap() const {
    return {
        {QStringLiteral("maxLongEdge"), maxLongEdge},   {QStringLiteral("videoBitrate"), videoBitrate},
        {QStringLiteral("audioBitrate"), audioBitrate}, {QStringLiteral("toSdr"), toSdr},
        {QStringLiteral("maxFrameRate"), maxFrameRate},
    };
}

}  // namespace vantery::video_tools
