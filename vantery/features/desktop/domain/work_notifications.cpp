/*
 * Decides which work inbox entries become desktop notifications and builds the payload for each.
 * DesktopWorkNotifier::onEntries takes the first list as already seen, then filters later ones
 * into channels, tokens and individual entries and starts announce. That coroutine looks up
 * subjects one after another, passes each to a payload function and gives the result to handOver.
 * The preview setting limits the names and titles that reach the texts. Because announce can be
 * suspended when the notifier is destroyed, the two share the _alive flag.
 */
#include "vantery/features/desktop/domain/work_notifications.h"

#include <algorithm>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/l10n/locale.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/work_hub/domain/inbox_texts.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

using work::InboxEntry;
using work::InboxEvent;

namespace {

// Entry times are in microseconds; the division drops what is below a millisecond.
QDateTime utcOf(work::WorkTime micros) { return QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::UTC); }
QString workIsoUtc(const QDateTime &t) { return t.toUTC().toString(Qt::ISODateWithMs); }

// "sr_Latn" is a language and a script; "es_419" a language and a region.
Locale localeOfName(const QString &name) {
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() < 2) return Locale(parts.value(0));
    const QString second = parts.at(1);
    // The letter test matters for a four-character region: "de_1996" is kept as a region. Parts
    // after the second are not read, so "zh_Hant_TW" becomes zh with the script Hant.
    const bool script = second.size() == 4 && std::all_of(second.begin(), second.end(), [](QChar c) { return c.isLetter(); });
    return script ? Locale::withScript(parts.at(0), second) : Locale(parts.at(0), second);
}

bool isAppNotice(InboxEvent e) {
    return e == InboxEvent::appPaused || e == InboxEvent::appTokenSuspended || e == InboxEvent::appOutboxFull;
}

// Stable, so entries created in the same microsecond keep the order in which they arrived.
void byCreation(QList<InboxEntry> &entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const InboxEntry &a, const InboxEntry &b) { return a.createdAt < b.createdAt; });
}

}  // namespace

QString workNotificationPath(const InboxEntry &entry) {
    if (entry.event == InboxEvent::tokenExpiring) return QStringLiteral("/settings/tokens");
    // A left-member entry opens in the inbox even if it carries a work item. The test for a
    // missing item has to come first, as the last line dereferences it.
    if (!entry.workItemId || entry.event == InboxEvent::memberLeft) return QStringLiteral("/work/inbox/") + entry.id;
    return QStringLiteral("/work/items/") + *entry.workItemId;
}

std::optional<QString> workNotificationPerson(const InboxEntry &entry) {
    if (entry.event == InboxEvent::memberLeft) {
        if (const auto left = entry.memberLeft(); left && !left->userId.isEmpty()) return left->userId;
    }
    return entry.actorId;
}

std::optional<PushPayload> workNotificationPayload(const InboxEntry &entry, const WorkNotificationSubject &subject,
                                                   PushPreview preview, const AppLocalizations &t) {
    // The date lambda below holds a reference to `formats`, so this local has to outlive
    // `lookups`; being declared first, it is destroyed last.
    const AppFormats formats(t, localeOfName(t.localeName()));
    work_hub::InboxLookups lookups;
    lookups.formatDate = [&formats](work::WorkTime at) { return formats.date(utcOf(at).toLocalTime()); };
    const auto names = subject.names;
    lookups.memberName = [names](const QString &id) -> std::optional<QString> {
        if (!names || !names->contains(id)) return std::nullopt;
        return names->value(id);
    };
    const QString label = work_hub::workInboxEntryLabel(t, entry, lookups, preview == PushPreview::full);
    const std::optional<QString> person = workNotificationPerson(entry);
    QString actor;
    // Three levels of knowledge: a name is used when there is one; "someone" covers an entry
    // without a person or a member list that was not loaded; only a loaded list without a name for
    // the person justifies "former member".
    if (subject.personName) {
        actor = personInNotification(*subject.personName, t);
    } else if (!person || !subject.membersKnown) {
        actor = t.workInboxSomeone();
    } else {
        actor = t.workInboxFormerMember();
    }
    // In a left-member entry the person named can be the one who left rather than the one who
    // acted, so the agent is not attached to that name.
    if (entry.event != InboxEvent::memberLeft && entry.viaAgent && !entry.viaAgent->isEmpty())
        actor = t.agentViaName(actor, *entry.viaAgent);
    const QString line = work::inboxEventHasActor(entry.event) ? t.planningJoined(actor, label) : label;

    QString title = t.desktopNotificationFromApp();
    QString body;
    // The order of these branches matters. Token and app notices have their own neutral texts for
    // preview none; the general none branch then comes before those that use a project key, an
    // item key or a person's name.
    if (entry.event == InboxEvent::tokenExpiring) {
        const auto token = entry.token();
        if (preview == PushPreview::full && token && !token->name.isEmpty()) title = shownLine(token->name);
        body = preview == PushPreview::none || !token ? t.workInboxEventTokenExpiring() : label;
    } else if (isAppNotice(entry.event)) {
        body = preview == PushPreview::none ? t.appsInboxNoticeNone() : label;
    } else if (preview == PushPreview::none) {
        body = t.desktopWorkItemUpdate();
    } else if (entry.event == InboxEvent::bulkChanged) {
        title = subject.projectKey.value_or(t.desktopNotificationFromApp());
        body = line;
    } else if (entry.event == InboxEvent::memberLeft) {
        title = line;
        const auto left = entry.memberLeft();
        body = t.workInboxMemberLeftCount(left ? left->total : 0);
    } else {
        // The title falls back step by step: key with item title under full preview, the key
        // alone, the project key, and at last the app's title set above.
        if (subject.key && preview == PushPreview::full && subject.title && !subject.title->isEmpty()) {
            title = t.planningJoined(*subject.key, shownLine(*subject.title, kShownTitleColumns));
        } else if (subject.key) {
            title = *subject.key;
        } else if (subject.projectKey) {
            title = *subject.projectKey;
        }
        body = line;
    }
    PushData data{{QStringLiteral("v"), QStringLiteral("1")},
                  {QStringLiteral("kind"), QStringLiteral("work_item")},
                  {QStringLiteral("org_id"), entry.orgId}};
    if (entry.workItemId) data.emplace_back(QStringLiteral("work_item_id"), *entry.workItemId);
    data.emplace_back(QStringLiteral("path"), workNotificationPath(entry));
    if (person) data.emplace_back(QStringLiteral("actor_id"), *person);
    // The id above is sent whatever the preview is, while the name is left out for none.
    if (preview != PushPreview::none && subject.personName)
        data.emplace_back(QStringLiteral("actor_name"), *subject.personName);
    data.emplace_back(QStringLiteral("created_at"), workIsoUtc(utcOf(entry.createdAt)));
    data.emplace_back(QStringLiteral("title"), title);
    data.emplace_back(QStringLiteral("body"), body);
    // tryParse can refuse the fields; the empty result then means that nothing is shown.
    return PushPayload::tryParse(data);
}

std::optional<PushPayload> workSummaryPayload(const QString &orgId, int count, const AppLocalizations &t) {
    return PushPayload::tryParse(PushData{{QStringLiteral("v"), QStringLiteral("1")},
                                          {QStringLiteral("kind"), QStringLiteral("work_digest")},
                                          {QStringLiteral("org_id"), orgId},
                                          {QStringLiteral("path"), QStringLiteral("/work/inbox")},
                                          {QStringLiteral("title"), t.desktopNotificationFromApp()},
                                          {QStringLiteral("body"), t.desktopWorkSummary(count)}});
}

std::optional<PushPayload> channelAddedNotificationPayload(const InboxEntry &entry,
                                                           const std::optional<QString> &personName,
                                                           PushPreview preview, const AppLocalizations &t) {
    if (entry.event != InboxEvent::channelAdded) return std::nullopt;
    const auto channel = entry.channel();
    if (!channel) return std::nullopt;
    // With preview none, neither the channel's nor the person's name enters the data, the title or
    // the body; `actor` is computed but not used.
    const bool names = preview != PushPreview::none;
    QString actor = personName ? personInNotification(*personName, t) : t.workInboxSomeone();
    if (entry.viaAgent && !entry.viaAgent->isEmpty()) actor = t.agentViaName(actor, *entry.viaAgent);
    PushData data{{QStringLiteral("v"), QStringLiteral("1")},
                  {QStringLiteral("kind"), QStringLiteral("channel_added")},
                  {QStringLiteral("org_id"), entry.orgId},
                  {QStringLiteral("conversation_id"), channel->conversationId},
                  {QStringLiteral("conversation_kind"), QStringLiteral("channel")}};
    if (names) data.emplace_back(QStringLiteral("conversation_name"), channel->name);
    if (entry.actorId) data.emplace_back(QStringLiteral("actor_id"), *entry.actorId);
    if (names && personName) data.emplace_back(QStringLiteral("actor_name"), *personName);
    data.emplace_back(QStringLiteral("created_at"), workIsoUtc(utcOf(entry.createdAt)));
    data.emplace_back(QStringLiteral("title"),
                      names ? t.conversationsChannelName(shownLine(channel->name)) : t.desktopNotificationFromApp());
    data.emplace_back(QStringLiteral("body"), names ? t.desktopChannelAdded(actor) : t.desktopChannelAddedNone());
    return PushPayload::tryParse(data);
}

// ---------------------------------------------------------------- the notifier

DesktopWorkNotifier::DesktopWorkNotifier(Deps deps) : _d(std::move(deps)) {}

// A suspended announce holds its own pointer to this flag. It reads false on waking and stops
// before it touches the destroyed notifier.
DesktopWorkNotifier::~DesktopWorkNotifier() { *_alive = false; }

// The first call only records ids, even for an empty list, so notifications can start with the
// second call.
void DesktopWorkNotifier::onEntries(const QList<InboxEntry> &entries) {
    if (!_primed) {
        // What is there at the start was already seen.
        for (const InboxEntry &e : entries) _seen.insert(e.id);
        _primed = true;
        return;
    }
    const QDateTime now = (_d.now ? _d.now() : QDateTime::currentDateTimeUtc()).toUTC();
    const QDateTime from = since();
    QList<InboxEntry> channels, tokens, individual;
    for (const InboxEntry &e : entries) {
        if (_seen.contains(e.id)) continue;
        // Marked before the filters run, so an entry rejected once is not considered again when a
        // later list repeats it.
        _seen.insert(e.id);
        if (e.userId != _d.userId || e.orgId != _d.orgId) continue;
        const QDateTime created = utcOf(e.createdAt);
        // With a start at 12:00:00, an entry from 11:58:00 is just inside the lower bound. It is
        // still announced at 12:05, but at 12:09 it is eleven minutes old and dropped.
        if (created < from || created.msecsTo(now) > 10 * 60 * 1000) continue;
        if (e.event == InboxEvent::channelRemoved) continue;
        if (e.event == InboxEvent::channelAdded) {
            channels << e;
        } else if (e.event == InboxEvent::tokenExpiring) {
            tokens << e;
        } else if (isAppNotice(e.event) || _d.projectsOn) {
            // App notices get here even with projects turned off; other work events need
            // projectsOn.
            individual << e;
        }
    }
    if (channels.isEmpty() && tokens.isEmpty() && individual.isEmpty()) return;
    // The task is not awaited. A QCoro task starts at once and runs on after its handle is gone.
    announce(std::move(channels), std::move(tokens), std::move(individual));
}

QCoro::Task<WorkNotificationSubject> DesktopWorkNotifier::subjectOf(InboxEntry entry) {
    if (!_d.subject) co_return WorkNotificationSubject{};
    // A failed lookup is logged and ends in an empty subject, so the entry is still announced, in
    // general words.
    try {
        auto lookup = _d.subject(entry);
        WorkNotificationSubject found = co_await std::move(lookup);
        co_return found;
    } catch (...) {
        logSafe(QStringLiteral("desktop: work inbox ") + entry.id + QStringLiteral(" subject not read"),
                std::current_exception());
    }
    co_return WorkNotificationSubject{};
}

// The lists are taken by value because they must live in the coroutine's frame across each
// suspension.
QCoro::Task<void> DesktopWorkNotifier::announce(QList<InboxEntry> channels, QList<InboxEntry> tokens,
                                                QList<InboxEntry> individual) {
    const std::shared_ptr<bool> alive = _alive;
    // Read once, so one batch keeps one preview level throughout. Without a preview function the
    // most reserved level applies.
    const PushPreview preview = _d.preview ? _d.preview() : PushPreview::none;
    auto hand = [this](const std::optional<PushPayload> &payload) {
        if (payload && _d.handOver) _d.handOver(*payload);
    };
    byCreation(channels);
    for (const InboxEntry &e : channels) {
        auto lookup = subjectOf(e);
        const WorkNotificationSubject subject = co_await std::move(lookup);
        // This check has to follow each wait directly, because `hand` and _d both go through
        // `this`.
        if (!*alive) co_return;
        hand(channelAddedNotificationPayload(e, subject.personName, preview, _d.l10n()));
    }
    byCreation(tokens);
    // Only the oldest reminder is shown; the others were already marked as seen and are not
    // announced later.
    if (!tokens.isEmpty()) hand(workNotificationPayload(tokens.first(), {}, preview, _d.l10n()));
    byCreation(individual);
    // Three entries give three notifications. Four give one summary with the count 4, and no
    // subject is looked up for them.
    if (individual.size() > kIndividualLimit) {
        hand(workSummaryPayload(_d.orgId, int(individual.size()), _d.l10n()));
        co_return;
    }
    for (const InboxEntry &e : individual) {
        auto lookup = subjectOf(e);
        const WorkNotificationSubject subject = co_await std::move(lookup);
        if (!*alive) co_return;
        hand(workNotificationPayload(e, subject, preview, _d.l10n()));
    }
}

}  // namespace vantery
