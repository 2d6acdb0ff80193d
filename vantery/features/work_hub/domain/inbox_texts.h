#pragma once

// What an inbox entry says (its one-line label and "actor · label" headline) and where opening
// it leads. Names that came from the server or from other people are shown through the safe
// app-text display: isolated, controls removed, on one line.

#include <QtCore/QString>
#include <functional>
#include <optional>

#include "vantery/core/models/work/inbox_entry.h"

namespace vantery {
class AppLocalizations;
}

namespace vantery::work_hub {

struct InboxLookups {
    std::function<QString(work::WorkTime)> formatDate;
    // A member's name, none when unknown (or while the members are not loaded).
    std::function<std::optional<QString>(const QString &)> memberName;
    std::function<std::optional<QString>(const QString &)> appName;
};

QString workInboxEventLabel(const AppLocalizations &t, work::InboxEvent event);
QString workInboxBulkLabel(const AppLocalizations &t, const work::BulkChangeDetail &bulk, const InboxLookups &lookups,
                           bool showStatus);
// The label of an agent notice (waiting for a session, a handoff's news).
QString workInboxAgentNoticeLabel(const AppLocalizations &t, const work::InboxEntry &entry, const InboxLookups &lookups);
QString workInboxEntryLabel(const AppLocalizations &t, const work::InboxEntry &entry, const InboxLookups &lookups,
                            bool showStatus = true);
// `actorName` is the display name of the person the entry is about (none: a former member).
QString workInboxHeadline(const AppLocalizations &t, const work::InboxEntry &entry, const InboxLookups &lookups);

// Where opening an entry leads.
struct InboxOpenTarget {
    enum class Kind { location, item, agentRequest, entryScreen } kind = Kind::entryScreen;
    QString value;  // the location, the item id, the request id or the entry id
    friend bool operator==(const InboxOpenTarget &, const InboxOpenTarget &) = default;
};
// Server ids become locations only when they are shaped like ids; otherwise the entry screen.
InboxOpenTarget inboxOpenTarget(const work::InboxEntry &entry);

}  // namespace vantery::work_hub
