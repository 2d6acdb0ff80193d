#pragma once

// The 1:1 calls the signed-in user is still in, as the service keeps them: each shows in its
// conversation while it lasts, so that the user can go back to it (after the app ended without
// leaving, or from another device).

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>

#include "vantery/features/calls/domain/call_records.h"

namespace vantery::calls {

struct LiveCall {
    QString callId;
    QString conversationId;
    bool withVideo = false;
    bool operator==(const LiveCall &) const = default;
};

// By conversation: the answered, unended 1:1 calls in which `userId` is still joined. A ring is
// not one (it rings), nor is a meeting (it has its own banner); of two in one conversation the
// one started last counts.
QHash<QString, LiveCall> liveCallsOf(const QList<CallSnapshot> &calls, const QString &userId);

}  // namespace vantery::calls
