/*
 * Builds a FileInfo from one JSON row and answers simple questions from its stored fields. fromRow
 * checks the JSON type of each column as it copies it, and the first unacceptable one throws, so a
 * caller gets a complete value or none. Only status is lenient: it falls back to pending instead
 * of throwing.
 */
#include "vantery/core/models/chat/file_info.h"

#include <stdexcept>
#include <string>

#include "vantery/core/models/chat/message_draft.h"

namespace vantery {

namespace {

// A missing key reads as undefined, which is not a string, so it throws just as null or a number
// does; an empty string passes.
QString fileRowText(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (!v.isString()) {
        throw std::invalid_argument(std::string("file row: ") + key + " is not text");
    }
    return v.toString();
}

// Missing and null both give nullopt, while any other non-number throws, "640" in quotes included.
// A fraction is cut toward zero: 12.9 gives 12.
std::optional<qint64> fileRowNumber(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        return std::nullopt;
    }
    if (!v.isDouble()) {
        throw std::invalid_argument(std::string("file row: ") + key + " is not a number");
    }
    return qint64(v.toDouble());
}

}  // namespace

FileStatus parseFileStatus(const std::optional<QString> &value) {
    // An absent value never equals "ready", so it lands on pending; the match is case-sensitive,
    // so "Ready" does too.
    return value == std::optional<QString>(QStringLiteral("ready")) ? FileStatus::ready : FileStatus::pending;
}

bool FileInfo::isVideo() const { return isVideoType(contentType); }

bool FileInfo::isPreviewableImage() const {
    return contentType == QLatin1String("image/jpeg") || contentType == QLatin1String("image/png") ||
           contentType == QLatin1String("image/gif") || contentType == QLatin1String("image/webp") ||
           contentType == QLatin1String("image/bmp");
}

std::optional<std::chrono::milliseconds> FileInfo::duration() const {
    // A stored 0 or negative length counts as unknown here, though durationMs itself keeps the raw
    // number.
    if (durationMs && *durationMs > 0) {
        return std::chrono::milliseconds(*durationMs);
    }
    return std::nullopt;
}

FileInfo FileInfo::fromRow(const QJsonObject &row) {
    FileInfo f;
    f.id = fileRowText(row, "id");
    f.fileName = MemberText(fileRowText(row, "file_name"));
    f.contentType = fileRowText(row, "content_type");
    // Not read through fileRowNumber, which would let a missing or null size pass as nullopt; the
    // size is required.
    const QJsonValue size = row.value(QLatin1String("size_bytes"));
    if (!size.isDouble()) {
        throw std::invalid_argument("file row: size_bytes is not a number");
    }
    f.sizeBytes = qint64(size.toDouble());
    const QJsonValue status = row.value(QLatin1String("status"));
    // A status of another JSON type, such as 1 or true, becomes nullopt and so pending.
    f.status = parseFileStatus(status.isString() ? std::optional<QString>(status.toString()) : std::nullopt);
    f.width = fileRowNumber(row, "width");
    f.height = fileRowNumber(row, "height");
    const QJsonValue blurhash = row.value(QLatin1String("blurhash"));
    if (!blurhash.isUndefined() && !blurhash.isNull()) {
        if (!blurhash.isString()) {
            throw std::invalid_argument("file row: blurhash is not text");
        }
        f.blurhash = blurhash.toString();
    }
    f.durationMs = fileRowNumber(row, "duration_ms");
    return f;
}

}  // namespace vantery
