/*
 * Takes a message row's single file_id first, unless it is missing, empty or no string, then adds
 * photo files not yet listed, so a file named twice keeps its first place.
 */
#include "vantery/core/sync/realtime/message_files.h"

#include "vantery/core/models/chat/message_photo.h"

namespace vantery::sync {

QStringList messageFileIds(const QJsonObject &row) {
    QStringList ids;
    const QJsonValue fileId = row.value(QLatin1String("file_id"));
    if (fileId.isString() && !fileId.toString().isEmpty()) {
        ids << fileId.toString();
    }
    for (const MessagePhoto &photo : MessagePhoto::listFrom(row.value(QLatin1String("files")))) {
        if (!ids.contains(photo.fileId)) {
            ids << photo.fileId;
        }
    }
    return ids;
}

}  // namespace vantery::sync
