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
    const QJsonValue v = (first.isNull() || first.isUndefined()) ? map.value(QLatin1String(fallback)) : first;
    if (v.isString() && !v.toString().isEmpty()) {
        return v.toString();
    }
    return std::nullopt;
}
}  // namespace

QList<MessagePhoto> MessagePhoto::listFrom(const QJsonValue &value) {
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
        out.append(MessagePhoto{*id, nonEmptyText(map, "alt", "alt_text"),
                                position.isDouble() ? qint64(std::trunc(position.toDouble())) : qint64(i)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const MessagePhoto &a, const MessagePhoto &b) { return a.position < b.position; });
    return out;
}

QStringList MessagePhoto::fileIdsOfRow(const QJsonObject &row) {
    QStringList ids;
    const QJsonValue fileId = row.value(QLatin1String("file_id"));
    if (fileId.isString()) {
        ids.append(fileId.toString());
    }
    const QJsonValue list = row.contains(QLatin1String("files")) ? row.value(QLatin1String("files"))
                                                                 : row.value(QLatin1String("message_files"));
    for (const QJsonValue &e : list.toArray()) {
        const QJsonObject o = e.toObject();
        const QJsonValue id =
            o.contains(QLatin1String("id")) ? o.value(QLatin1String("id")) : o.value(QLatin1String("file_id"));
        if (id.isString() && !ids.contains(id.toString())) {
            ids.append(id.toString());
        }
    }
    return ids;
}

}  // namespace vantery
