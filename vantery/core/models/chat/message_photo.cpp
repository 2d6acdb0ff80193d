/*
 * Reads message photos from loosely shaped JSON and writes them back in one fixed shape. Both
 * readers take alternative key names, and the row reader relies on the list reader for filtering
 * and order, then adds its own removal of duplicates.
 */
#include "vantery/core/models/chat/message_photo.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <algorithm>
#include <cmath>

namespace vantery {

namespace {
// The value under `key`, else under `fallback`, when it is a non-empty text.
std::optional<QString> nonEmptyText(const QJsonObject &map, const char *key, const char *fallback) {
    const QJsonValue first = map.value(QLatin1String(key));
    // The fallback is used only when the first key is absent or null. An empty id hides a good
    // file_id: {"id":"","file_id":"b"} gives none.
    const QJsonValue v = (first.isNull() || first.isUndefined()) ? map.value(QLatin1String(fallback)) : first;
    if (v.isString() && !v.toString().isEmpty()) {
        return v.toString();
    }
    return std::nullopt;
}
}  // namespace

QList<MessagePhoto> MessagePhoto::listFrom(const QJsonValue &value) {
    struct Placed {
        MessagePhoto photo;
        qint64 position;
    };
    QList<Placed> placed;
    QList<MessagePhoto> out;
    if (!value.isArray()) {
        return out;
    }
    const QJsonArray list = value.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (!list[i].isObject()) {
            continue;
        }
        const QJsonObject map = list[i].toObject();
        auto id = nonEmptyText(map, "id", "file_id");
        if (!id) {
            continue;
        }
        const QJsonValue position = map.value(QLatin1String("position"));
        // Without a numeric position the index in the incoming array is used, and skipped elements
        // count in it: after one bad element, the next entry gets 1. Fractions are cut, so 2.9
        // sorts as 2.
        placed.append(Placed{MessagePhoto{*id, nonEmptyText(map, "alt", "alt_text")},
                             position.isDouble() ? qint64(std::trunc(position.toDouble())) : qint64(i)});
    }
    // The sort has to be stable, as entries with equal positions keep the order of the incoming
    // list.
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed &a, const Placed &b) { return a.position < b.position; });
    for (Placed &p : placed) {
        out.append(std::move(p.photo));
    }
    return out;
}

QStringList MessagePhoto::fileIdsOfRow(const QJsonObject &row) {
    QStringList ids;
    const QJsonValue fileId = row.value(QLatin1String("file_id"));
    if (fileId.isString()) {
        ids.append(fileId.toString());
    }
    const QJsonValue files = row.value(QLatin1String("files"));
    const QJsonValue list = (files.isNull() || files.isUndefined()) ? row.value(QLatin1String("message_files")) : files;
    // listFrom does not remove duplicates, so the check here also drops an id repeated within the
    // list, not just the one already taken from the row.
    for (const MessagePhoto &photo : listFrom(list)) {
        if (!ids.contains(photo.fileId)) {
            ids.append(photo.fileId);
        }
    }
    return ids;
}

QJsonObject MessagePhoto::toJson() const {
    return QJsonObject{{QStringLiteral("id"), fileId}, {QStringLiteral("alt"), alt ? QJsonValue(*alt) : QJsonValue()}};
}

}  // namespace vantery
