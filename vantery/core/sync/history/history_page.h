#pragma once

#include <QtCore/QList>

#include "vantery/core/models/chat/file_info.h"
#include "vantery/core/models/chat/message.h"

namespace vantery::sync {

// A page of history, newest first. `stored`: every message of it is in the local database
// (else the caller keeps the page in memory). `offline`: the backend was unavailable and the
// page holds only what the device had. Reactions and files come with pages made from server
// rows.
struct HistoryPage {
    QList<Message> messages;
    bool hasOlder = false;
    bool hasNewer = false;
    bool stored = true;
    bool offline = false;
    QList<Reaction> reactions;
    QList<FileInfo> files;
};

}  // namespace vantery::sync
