#pragma once

// Where a queued attachment's bytes are kept until the sender uploads them: a picked video to
// be compressed goes into the organisation's outbox folder (its location blanked in place),
// everything else into the entry's blob (a file on disk streamed through its location patches).

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>

#include "vantery/core/outbox/outbox_entry.h"

namespace vantery::outbox {
class OutboxFiles;
}

namespace vantery::messages {

struct OutgoingFile;

// The outbox file name that now holds the file, or none when its bytes go to a blob (no path,
// not to be compressed, or no outbox folder). A container whose metadata cannot be read fails
// with "unreadable_metadata"; the adopted file is removed again on any failure.
QCoro::Task<std::optional<QString>> queueFile(const OutgoingFile &file, outbox::OutboxFiles *outboxFiles);

// Stores the file's bytes as the entry's blob (its part); a file on disk without its location.
// A StateError "queued file: N bytes, not M" when the count differs from the file's size.
QCoro::Task<void> writeQueuedBytes(local_db::OrgDatabase &db, qint64 seq, const OutgoingFile &file,
                                   std::optional<int> part, local_db::Transaction *outer);

// The outbox file names a payload refers to ("file", then each of "files"), in order.
QStringList queuedSources(const outbox::JsonMap &payload);

}  // namespace vantery::messages
