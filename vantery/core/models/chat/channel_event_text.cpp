/*
 * Turns a stored channel event into the one localized line a system message shows.
 * channelEventText first resolves the event's actor and app against the member map and the app
 * directory, with a localized word standing in for an id that is not found, and then picks the
 * sentence by event type. Pin lines take a path of their own: pinEventActor finds who pinned and
 * pinEventText words the sentence around that name. The functions keep no state between calls.
 */
#include "vantery/core/models/chat/channel_event_text.h"

#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/call_capture_reasons.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {


// Keeps two kinds of missing apart: none when there is no id or the directory does not list it,
// and an empty string when the app is listed without a name. Callers that want one fallback for
// both must also test for empty.
std::optional<QString> appName(const AppNames &apps, const std::optional<QString> &id) {
    if (!id) {
        return std::nullopt;
    }
    const auto it = apps.constFind(*id);
    if (it == apps.cend()) {
        return std::nullopt;
    }
    return it->value_or(QString());
}

}  // namespace

// The sentinel is compared before the map is read, so a deleted user gets the localized wording
// even when no member map was passed. None means no id or an id the map does not hold, and the
// caller supplies its own word for that.
std::optional<QString> memberName(const AppLocalizations &l10n, const std::optional<MemberNames> &members,
                                  const std::optional<QString> &userId) {
    if (!userId) {
        return std::nullopt;
    }
    if (*userId == QLatin1String(kDeletedUserIdLatin1)) {
        return l10n.profileDeletedUser();
    }
    if (members) {
        const auto it = members->constFind(*userId);
        if (it != members->cend()) {
            return isolatedName(*it);
        }
    }
    return std::nullopt;
}

QString pinEventLink(const AppLocalizations &l10n, bool inThread) {
    return inThread ? l10n.messagesPinEventLinkThread() : l10n.messagesPinEventLinkMessage();
}

// `who` goes into the sentence as given, so the caller passes a name already prepared for display.
// With `mine` it is not used, and with `deleted` the thread flag makes no difference because there
// is no message left to link to.
QString pinEventText(const AppLocalizations &l10n, const QString &who, bool inThread, bool deleted, bool mine) {
    if (deleted) {
        return mine ? l10n.messagesPinEventDeletedYou() : l10n.messagesPinEventDeleted(who);
    }
    return mine ? l10n.messagesPinEventYou(pinEventLink(l10n, inThread))
                : l10n.messagesPinEvent(who, pinEventLink(l10n, inThread));
}

// An app on the event wins over the actor. If that app is not in the directory the result is "an
// app"; it does not fall back to the member in `actor`.
QString pinEventActor(const AppLocalizations &l10n, const ChannelEvent &event,
                      const std::optional<MemberNames> &members, const AppNames &apps) {
    if (event.app) {
        const std::optional<QString> name = appName(apps, event.app);
        return name ? appLabel(*name) : l10n.appsSomeApp();
    }
    return memberName(l10n, members, event.actor).value_or(l10n.conversationsUnknownMember());
}

QString channelEventText(const AppFormats &formats, const ChannelEvent &e, const std::optional<MemberNames> &members,
                         const AppNames &apps) {
    const AppLocalizations &t = formats.l10n();
    const QString unknown = t.conversationsUnknownMember();
    // An absent or unlisted actor becomes the unknown-member word, so the sentences below have a
    // subject to show.
    const QString a = memberName(t, members, e.actor).value_or(unknown);
    auto nameOf = [&](const QString &id) { return memberName(t, members, id).value_or(unknown); };
    const QString app = [&] {
        const std::optional<QString> n = appName(apps, e.app);
        return n ? *n : t.appsSomeApp();
    }();
    const std::optional<QString> storedAgent = appName(apps, e.app);
    // A listed app with an empty name is treated like an unlisted one here. The agent lines and
    // the notes lines differ only in the fallback: "Your agent" for the first, "an app" for the
    // second.
    const QString agent = storedAgent && !storedAgent->isEmpty() ? appLabel(*storedAgent) : t.agentsDmUnknownAgent();
    const QString notesAgent = storedAgent && !storedAgent->isEmpty() ? appLabel(*storedAgent) : t.appsSomeApp();
    // Agent and session label are isolated separately, so the direction of one cannot reorder the
    // other or the dot between them.
    auto session = [&](const std::optional<QString> &label) {
        return agent + QStringLiteral(" · ") + appLabel(label.value_or(QString()));
    };
    // Each need is isolated and made a single line before the locale's list format joins them, so
    // the separators stay outside the isolates.
    auto tags = [&] {
        QStringList out;
        for (const QString &n : e.needs) {
            out.append(isolateAppText(n, true));
        }
        return formats.list(out);
    };
    // There is no default case, so a compiler that checks enum switches can point out a new event
    // type that has no line yet.
    switch (e.type) {
        case ChannelEventType::joined: return t.messagesChannelEventJoined(a);
        case ChannelEventType::added: {
            QStringList names;
            for (const QString &id : e.targets) {
                names.append(nameOf(id));
            }
            // Up to three names are listed in full. Beyond that the first three are shown and the
            // rest counted: five targets give three names and "2 others". The count is therefore
            // at least 1 in the second form.
            if (names.size() <= 3) {
                return t.messagesChannelEventAdded(a, formats.list(names));
            }
            return t.messagesChannelEventAddedMany(a, names.mid(0, 3).join(QStringLiteral(", ")), names.size() - 3);
        }
        case ChannelEventType::left: return t.messagesChannelEventLeft(a);
        case ChannelEventType::removed:
            // The app-removed line reads the same for a member ("A removed B").
            return t.messagesChannelEventAppRemoved(a, e.targets.isEmpty() ? unknown : nameOf(e.targets.first()));
        case ChannelEventType::renamed:
            // A missing name is put in as empty text, so a rename without `from` reads "from # to
            // #new".
            return t.messagesChannelEventRenamed(a, e.from.value_or(QString()), e.to.value_or(QString()));
        case ChannelEventType::descriptionChanged: return t.messagesChannelEventDescription(a);
        case ChannelEventType::madePrivate: return t.messagesChannelEventPrivate(a);
        case ChannelEventType::madePublic: return t.messagesChannelEventPublic(a);
        case ChannelEventType::madeOrgWide: return t.messagesChannelEventOrgWide(a);
        case ChannelEventType::notOrgWide: return t.messagesChannelEventNotOrgWide(a);
        case ChannelEventType::archived: return t.messagesChannelEventArchived(a);
        case ChannelEventType::unarchived: return t.messagesChannelEventUnarchived(a);
        case ChannelEventType::appAdded: return t.messagesChannelEventAppAdded(a, app);
        case ChannelEventType::appRemoved: return t.messagesChannelEventAppRemoved(a, app);
        case ChannelEventType::appAccessRequested: return t.messagesChannelEventAppAccessRequested(a, app);
        case ChannelEventType::appAccessAllowed: return t.messagesChannelEventAppAccessAllowed(a, app);
        case ChannelEventType::appAccessDenied: return t.messagesChannelEventAppAccessDenied(a, app);
        case ChannelEventType::messagePinned:
            return pinEventText(t, pinEventActor(t, e, members, apps), e.thread.has_value());
        case ChannelEventType::pinPolicyChanged:
            // The match is exact and case-sensitive. "Managers", another value or no value at all
            // gives the line for everyone.
            return e.to == QStringLiteral("managers") ? t.messagesPinEventPolicyManagers(a)
                                                      : t.messagesPinEventPolicyEveryone(a);
        case ChannelEventType::agentThreadHanded:
            return t.agentsThreadHandedEvent(a, e.from.value_or(QString()), e.to.value_or(QString()));
        case ChannelEventType::agentItemWaiting:
            return e.needs.isEmpty() ? t.workAgentWaitingLine(agent) : t.workAgentWaitingNeedsLine(agent, tags());
        case ChannelEventType::agentItemPickedUp: return t.workAgentPickedUp(agent, e.to.value_or(QString()));
        case ChannelEventType::agentItemHandedOff:
            // With a session label the line names that session and leaves the needs out. Without
            // one, or with an empty one, it names the agent and lists the needs instead.
            if (e.to && !e.to->isEmpty()) {
                return t.workAgentHandedOffLine(a, session(e.to));
            }
            return t.workAgentHandedOffAgentLine(a, agent, tags());
        case ChannelEventType::agentItemHandedBack:
            return t.workAgentHandedBackLine(e.from && !e.from->isEmpty() ? session(e.from) : agent);
        case ChannelEventType::agentItemHandoffExpired: return t.workAgentHandoffExpiredLine();
        case ChannelEventType::notesStarted: return t.callsNotesLineStarted(a, notesAgent);
        case ChannelEventType::notesStopped:
            // An absent reason is handed to the parser as a JSON null, so it takes the same path
            // as a stored value.
            switch (parseCallCaptureStopReason(e.reason ? QJsonValue(*e.reason) : QJsonValue())) {
                // This tests the stored actor, not `a`, which has text even when nobody is
                // recorded. An actor who is not in the member map still gets the "by" form:
                // "Unknown stopped notes".
                case CallCaptureStopReason::stopped: return e.actor ? t.callsNotesLineStoppedBy(a) : t.callsNotesLineStopped();
                case CallCaptureStopReason::callEnded: return t.callsNotesLineCallEnded();
                case CallCaptureStopReason::limitDuration: return t.callsNotesLineLimit();
                case CallCaptureStopReason::recorderLost: return t.callsNotesLineRecorderLost();
                case CallCaptureStopReason::switchedOff:
                    return e.actor ? t.callsNotesLineSwitchedOffBy(a) : t.callsNotesLineSwitchedOff();
                case CallCaptureStopReason::inviterLostAccess: return t.callsNotesLineInviterLost();
                case CallCaptureStopReason::agentGone: return t.callsNotesLineAgentGone(notesAgent);
                case CallCaptureStopReason::unknown: return t.callsNotesLineStopped();
            }
            // Without this return, a value that matches no case above would run on into the
            // notesFailed branch.
            return t.callsNotesLineStopped();
        case ChannelEventType::notesFailed:
            switch (parseCallCaptureFailure(e.reason ? QJsonValue(*e.reason) : QJsonValue())) {
                case CallCaptureFailure::noCapacity: return t.callsNotesLineFailedNoCapacity();
                case CallCaptureFailure::noAudio: return t.callsNotesLineFailedNoAudio();
                case CallCaptureFailure::other: return t.callsNotesLineFailed();
            }
            return t.callsNotesLineFailed();
        case ChannelEventType::unknown: return t.messagesSystemEvent();
    }
    // Reached only by a value outside the enumerators, which gets the same neutral line as an
    // unknown type.
    return t.messagesSystemEvent();
}

}  // namespace vantery
