/*
 * Turns an inbox entry into a one-line label, a headline with an actor, and a target to open.
 * workInboxHeadline puts the actor before the text from workInboxEntryLabel, which tries the
 * shapes of the entry's detail in a fixed order and hands agent requests, agent notices and bulk
 * changes to helpers. When the detail lacks what a fuller sentence needs, the wording drops to a
 * plainer one, in the end that of workInboxEventLabel. inboxOpenTarget reads the same entry but
 * shares no text code. No state is kept here; names and dates come from the InboxLookups
 * callbacks, each tested before it is called because it may be unset.
 */
#include "vantery/features/work_hub/domain/inbox_texts.h"

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/notifications/push_payload.h"
#include "vantery/core/router/routes.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::BulkChange;
using work::InboxEntry;
using work::InboxEvent;

QString workInboxEventLabel(const AppLocalizations &t, InboxEvent event) {
    switch (event) {
    case InboxEvent::unknown: return t.workInboxEventUnknown();
    case InboxEvent::assigned: return t.workInboxEventAssigned();
    case InboxEvent::mentioned: return t.workInboxEventMentioned();
    case InboxEvent::threadReply: return t.workInboxEventThreadReply();
    case InboxEvent::statusChanged: return t.workInboxEventStatusChanged();
    case InboxEvent::assigneeChanged: return t.workInboxEventAssigneeChanged();
    case InboxEvent::dueChanged: return t.workInboxEventDueChanged();
    case InboxEvent::dueSoon: return t.workInboxEventDueSoon();
    case InboxEvent::overdue: return t.workInboxEventOverdue();
    case InboxEvent::sprintEnding: return t.workInboxEventSprintEnding();
    case InboxEvent::memberLeft: return t.workInboxEventMemberLeft();
    case InboxEvent::channelAdded: return t.workInboxEventChannelAdded();
    case InboxEvent::channelRemoved: return t.workInboxEventChannelRemoved();
    case InboxEvent::bulkChanged: return t.workInboxEventBulkChanged();
    case InboxEvent::tokenExpiring: return t.workInboxEventTokenExpiring();
    case InboxEvent::appPaused: return t.appsInboxPausedGeneric();
    case InboxEvent::appTokenSuspended: return t.appsInboxTokenSuspendedGeneric();
    case InboxEvent::appOutboxFull: return t.appsInboxOutboxFullGeneric();
    case InboxEvent::feedbackNew: return t.workInboxFeedbackNew();
    // This sentence needs an agent name and only the event is known here, so the unknown-agent
    // wording fills the slot.
    case InboxEvent::agentWaiting: return t.workInboxAgentWaiting(t.agentsDmUnknownAgent());
    case InboxEvent::agentNeedsWaiting: return t.workInboxAgentNeedsWaitingGeneric();
    case InboxEvent::agentHandoff: return t.workInboxAgentHandoffGeneric();
    case InboxEvent::agentRequestWaiting: return t.agentsRequestWaitingGeneric();
    }
    // Reached only by a value that matches no case, because every case returns. Keep the switch
    // without a default, so that compiler warnings can point out a new enumerator that has no
    // text.
    return t.workInboxEventUnknown();
}

// A specific sentence is used only when bulk.only() gives one kind of change and its data is
// there; otherwise the count alone is told. Two items with a new assignee whose name is unknown
// read "Updated 2 items".
QString workInboxBulkLabel(const AppLocalizations &t, const work::BulkChangeDetail &bulk, const InboxLookups &lookups,
                           bool showStatus) {
    const qint64 n = bulk.count;
    const std::optional<BulkChange> only = bulk.only();
    if (only == BulkChange::status) {
        std::optional<QString> name;
        if (showStatus) {
            const QString trimmed = bulk.statusName.value_or(QString()).trimmed();
            // The name sent with the entry wins over the system name for statusKey. A name of
            // spaces only counts as missing, so the key still gets its turn.
            if (!trimmed.isEmpty()) name = appLabel(trimmed);
            else if (bulk.statusKey) name = work::workStatusSystemName(t, *bulk.statusKey);
        }
        return name ? t.workInboxEventBulkStatusTo(n, *name) : t.workInboxEventBulkStatus(n);
    }
    if (only == BulkChange::assigned) return t.workInboxEventBulkAssignedYou(n);
    if (only == BulkChange::assignee) {
        // Tested before toUserId, so a detail that carries both reads as unassigned.
        if (bulk.unassigned) return t.workInboxEventBulkUnassigned(n);
        if (bulk.toUserId && lookups.memberName) {
            if (const auto name = lookups.memberName(*bulk.toUserId))
                return t.workInboxEventBulkAssigneeTo(n, isolatedName(*name));
        }
    }
    if (only == BulkChange::due) {
        // As with assignees, removal wins over a date. Without a date or a formatter the code
        // falls through to the plain count.
        if (bulk.dueRemoved) return t.workInboxEventBulkDueRemoved(n);
        if (bulk.due && lookups.formatDate) return t.workInboxEventBulkDueTo(n, lookups.formatDate(*bulk.due));
    }
    return t.workInboxEventBulkUpdated(n);
}

namespace {

// The key is read only after it is known to exist and hold a string, so a detail of another shape
// gives nullopt. Text made of spaces is still returned; a caller that minds must trim it, as the
// handoff key in workInboxEntryLabel is.
std::optional<QString> nonEmptyText(const work::Json &detail, const char *key) {
    if (!detail.is_object() || !detail.contains(key) || !detail[key].is_string()) return std::nullopt;
    const QString v = work::toQString(detail[key]);
    if (v.isEmpty()) return std::nullopt;
    return v;
}

// The sentence depends on which of channel and session are known, from both down to neither. Both
// pass through appLabel before they enter a sentence.
QString agentRequestLabel(const AppLocalizations &t, const work::AgentRequestInboxDetail &r) {
    const std::optional<QString> s = r.session ? std::optional<QString>(appLabel(*r.session)) : std::nullopt;
    const auto channel = [&t, &r]() -> std::optional<QString> {
        if (!r.contextLabel) return std::nullopt;
        return t.conversationsChannelName(appLabel(*r.contextLabel));
    };
    // Either the kind or the context is enough for the notes wording. Without a channel label the
    // sentence is the one for a call.
    if (r.kind == QLatin1String("meeting_notes") || r.context == QLatin1String("meeting")) {
        const auto c = channel();
        if (c && s) return t.agentsRequestWaitingNotes(*c, *s);
        if (c) return t.agentsRequestWaitingNotesNoSession(*c);
        if (s) return t.agentsRequestWaitingNotesCall(*s);
        return t.agentsRequestWaitingNotesCallNoSession();
    }
    // The channel is named only for a catch-up in a channel. Other requests drop it even if
    // contextLabel is set, and at most name the session.
    const auto c = r.kind == QLatin1String("catch_up") && r.context == QLatin1String("channel") ? channel() : std::nullopt;
    if (c && s) return t.agentsRequestWaitingCatchUp(*c, *s);
    if (c) return t.agentsRequestWaitingCatchUpNoSession(*c);
    if (s) return t.agentsRequestWaitingOther(*s);
    return t.agentsRequestWaitingGeneric();
}

}  // namespace

QString workInboxAgentNoticeLabel(const AppLocalizations &t, const InboxEntry &entry, const InboxLookups &lookups) {
    const std::optional<work::AgentInboxDetail> notice = entry.agentNotice();
    if (!notice) return workInboxEventLabel(t, entry.event);
    // The name from the lookup is preferred, then the one carried by the notice. Whatever is
    // chosen, a blank name becomes the unknown-agent text.
    std::optional<QString> name;
    if (notice->appId && lookups.appName) name = lookups.appName(*notice->appId);
    if (!name) name = notice->agentName;
    const QString agent = name && !name->trimmed().isEmpty() ? appLabel(*name) : t.agentsDmUnknownAgent();
    const QString withSession = notice->session ? agent + QStringLiteral(" · ") + appLabel(*notice->session) : agent;
    if (entry.event == InboxEvent::agentNeedsWaiting && !notice->needs.isEmpty()) {
        QStringList needs;
        for (const QString &n : notice->needs) needs << appLabel(n);
        const QString text = needs.join(QStringLiteral(", "));
        // The key is the subject of the sentence if there is one, otherwise the agent is: "ENG-4
        // is waiting…" against "Builder is waiting…".
        return t.workAgentWaitingNeedsLine(notice->key ? appLabel(*notice->key) : agent, text);
    }
    if (notice->key) {
        const QString key = appLabel(*notice->key);
        // Status words are matched exactly, so "Queued" matches none and ends at the event's plain
        // label. The argument order differs between these texts: declined takes the agent first,
        // queued the key first.
        if (notice->status == QLatin1String("queued")) return t.workInboxAgentHandoffQueued(key, withSession);
        if (notice->status == QLatin1String("declined")) return t.workInboxAgentHandoffDeclined(withSession, key);
        if (notice->status == QLatin1String("expired")) return t.workInboxAgentHandoffExpired(key);
    }
    return workInboxEventLabel(t, entry.event);
}

// The order of the checks decides the text, since the first that matches returns. The event's
// plain label comes last and serves entries whose detail gives nothing better.
QString workInboxEntryLabel(const AppLocalizations &t, const InboxEntry &entry, const InboxLookups &lookups,
                            bool showStatus) {
    if (entry.event == InboxEvent::agentWaiting) {
        if (const auto appId = nonEmptyText(entry.detail, "agent_app_id")) {
            std::optional<QString> agent;
            if (lookups.appName) {
                if (const auto name = lookups.appName(*appId); name && !name->isEmpty()) agent = appLabel(*name);
            }
            const QString card = nonEmptyText(entry.detail, "card").value_or(QString());
            const QString shown = agent.value_or(t.agentsDmUnknownAgent());
            if (card == QLatin1String("approval")) return t.workInboxAgentApproval(shown);
            if (card == QLatin1String("handoff")) {
                const auto key = nonEmptyText(entry.detail, "key");
                return key && !key->trimmed().isEmpty() ? t.workInboxAgentHandoffAsk(shown, appLabel(*key))
                                                        : t.workInboxAgentHandoffAskGeneric(shown);
            }
            // An agent without a known name and without a known card is not settled here. If no
            // later check matches either, the plain event label supplies the unknown-agent
            // wording.
            if (agent) return t.workInboxAgentWaiting(*agent);
        }
    }
    if (const auto request = entry.agentRequest()) return agentRequestLabel(t, *request);
    if (entry.event == InboxEvent::agentNeedsWaiting || entry.event == InboxEvent::agentHandoff)
        return workInboxAgentNoticeLabel(t, entry, lookups);
    if (const auto bulk = entry.bulk()) return workInboxBulkLabel(t, *bulk, lookups, showStatus);
    // A notice without an app name skips this block and gets the generic text for its event.
    if (const auto notice = entry.appNotice(); notice && !notice->name.isEmpty()) {
        const QString app = appLabel(notice->name);
        if (entry.event == InboxEvent::appTokenSuspended) return t.appsInboxTokenSuspended(app);
        if (entry.event == InboxEvent::appOutboxFull) return t.appsInboxOutboxFull(app);
        if (notice->reason == QLatin1String("poll_idle")) return t.appsInboxPausedIdle(app);
        // Any reason other than "poll_idle", a missing one included, reads as failing deliveries.
        return t.appsInboxPausedFailing(app);
    }
    if (const auto feedback = entry.feedbackNew()) {
        const QString org = feedback->orgName.trimmed();
        return org.isEmpty() ? t.workInboxFeedbackNew() : t.feedbackHostInboxNew(appLabel(org));
    }
    if (const auto token = entry.token()) {
        if (!token->expiresAt || !lookups.formatDate) return t.workInboxEventTokenExpiring();
        return t.workInboxEventTokenExpiringOn(lookups.formatDate(*token->expiresAt));
    }
    return workInboxEventLabel(t, entry.event);
}

QString workInboxHeadline(const AppLocalizations &t, const InboxEntry &entry, const InboxLookups &lookups) {
    const QString label = workInboxEntryLabel(t, entry, lookups);
    // Events that nobody caused show the label alone, without an actor or separator.
    if (!work::inboxEventHasActor(entry.event)) return label;
    QString person;
    // For a member who left, the headline is about the person named in the detail, not about
    // actorId.
    if (const auto left = entry.memberLeft()) person = left->userId;
    else person = entry.actorId.value_or(QString());
    QString actor;
    if (person.isEmpty()) {
        actor = t.workInboxSomeone();
    } else {
        // An id without a name, or no lookup at all, reads as a former member. "Someone" is kept
        // for entries that carry no id.
        const std::optional<QString> name = lookups.memberName ? lookups.memberName(person) : std::nullopt;
        // In the member's form as a notification has it: no name, however padded, reads as the app's.
        actor = name ? isolatedName(personInNotification(*name, t)) : t.workInboxFormerMember();
    }
    // Left out for memberLeft, where the person shown is the one who left and so did not act
    // through an agent.
    if (entry.event != InboxEvent::memberLeft && entry.viaAgent && !entry.viaAgent->isEmpty()) {
        actor = t.agentViaName(actor, appLabel(*entry.viaAgent));
    }
    return t.workInboxHeadline(actor, label);
}

// The order of the checks matters: the special events come before the work item, and the entry
// screen takes what is left.
InboxOpenTarget inboxOpenTarget(const InboxEntry &entry) {
    using Kind = InboxOpenTarget::Kind;
    std::optional<QString> item = entry.workItemId;
    const std::optional<work::BulkChangeDetail> bulk = entry.bulk();
    // A bulk entry stands for one item only if the count and the list agree. A count of 2 with one
    // listed item, or a count of 1 with two, opens the entry screen.
    if (!item && bulk && bulk->count == 1 && bulk->items.size() == 1) item = bulk->items.front().id;
    if (entry.event == InboxEvent::channelAdded) {
        // A conversation id of the wrong shape does not end the search; the entry may still open
        // its work item.
        if (const auto channel = entry.channel(); channel && work::isUuidText(channel->conversationId))
            return {Kind::location, Routes::conversation(channel->conversationId)};
    }
    if (entry.event == InboxEvent::tokenExpiring) return {Kind::location, QStringLiteral("/settings/tokens")};
    if (const auto request = entry.agentRequest()) return {Kind::agentRequest, request->requestId};
    if (const auto notice = entry.appNotice()) {
        if (work::isUuidText(notice->appId)) return {Kind::location, QStringLiteral("/settings/org/apps/") + notice->appId};
        // Unlike the channel case, a notice with an unusable app id stops here and does not try
        // the work item.
        return {Kind::entryScreen, entry.id};
    }
    if (entry.event != InboxEvent::memberLeft && item) return {Kind::item, *item};
    return {Kind::entryScreen, entry.id};
}

}  // namespace vantery::work_hub
