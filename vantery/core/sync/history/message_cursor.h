#pragma once

// A position in a timeline: the creation time in microseconds, then the message id.

#include <QtCore/QString>

#include "vantery/core/sync/api/sync_api.h"

namespace vantery::sync {

struct MessageCursor {
    qint64 createdAtMicros = 0;
    QString id;

    // By time, then by the ids compared lower-cased.
    int compareTo(const MessageCursor &other) const;
    bool isBefore(const MessageCursor &other) const { return compareTo(other) < 0; }
    // The time as ISO 8601 UTC text with six fraction digits and "Z".
    QString timestampText() const;
    // The backend's "or" filter for rows strictly before the cursor; the id is quoted, so that
    // no id can reshape the filter.
    QString beforeFilter() const;
    MessagePageCursor page() const { return {createdAtMicros, id}; }

    friend bool operator==(const MessageCursor &, const MessageCursor &) = default;
};

}  // namespace vantery::sync
