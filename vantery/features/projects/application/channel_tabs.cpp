/*
 * Maps channel tabs to route segments and labels, picks and orders the tabs a project shows, fits
 * them into a strip of a given width, and keeps the last tab per user and channel. fitChannelTabs
 * takes an ordered list such as visibleChannelTabs returns, splits it with splitCompactTabs when
 * compact, and shares it between the strip and More. Stored preferences and template words are
 * both read through fromSegment, so the strings from name are a saved format as well as part of a
 * location. Late tabs live only in the ChannelTabMemory object, not in the preferences.
 */
#include "vantery/features/projects/application/channel_tabs.h"

#include <algorithm>

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/projects/domain/project_templates.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

namespace channelTab {

// fromSegment searches this list, so a new enumerator left out here would have its segment read as
// chat.
QList<ChannelTab> all() {
    return {ChannelTab::chat,  ChannelTab::docs,     ChannelTab::board,   ChannelTab::backlog,
            ChannelTab::list,  ChannelTab::sprints,  ChannelTab::releases, ChannelTab::table,
            ChannelTab::calendar, ChannelTab::reports, ChannelTab::settings};
}

// Renaming a string here makes tabs saved under the old word read back as chat.
QString name(ChannelTab tab) {
    switch (tab) {
        case ChannelTab::chat: return QStringLiteral("chat");
        case ChannelTab::docs: return QStringLiteral("docs");
        case ChannelTab::board: return QStringLiteral("board");
        case ChannelTab::backlog: return QStringLiteral("backlog");
        case ChannelTab::list: return QStringLiteral("list");
        case ChannelTab::sprints: return QStringLiteral("sprints");
        case ChannelTab::releases: return QStringLiteral("releases");
        case ChannelTab::table: return QStringLiteral("table");
        case ChannelTab::calendar: return QStringLiteral("calendar");
        case ChannelTab::reports: return QStringLiteral("reports");
        case ChannelTab::settings: return QStringLiteral("settings");
    }
    return {};
}

QString segment(ChannelTab tab) { return tab == ChannelTab::chat ? QString() : name(tab); }

// The match is case-sensitive. Skipping chat in the loop changes no result, since the fallback is
// chat too.
ChannelTab fromSegment(const std::optional<QString> &segment) {
    if (!segment) return ChannelTab::chat;
    for (ChannelTab tab : all())
        if (tab != ChannelTab::chat && name(tab) == *segment) return tab;
    return ChannelTab::chat;
}

QString location(ChannelTab tab, const QString &conversationId) {
    const QString base = QStringLiteral("/conversations/") + conversationId;
    return tab == ChannelTab::chat ? base : base + QLatin1Char('/') + segment(tab);
}

QString label(const AppLocalizations &l, ChannelTab tab) {
    switch (tab) {
        case ChannelTab::chat: return l.projectTabsChat();
        case ChannelTab::docs: return l.projectTabsDocs();
        case ChannelTab::board: return l.projectTabsBoard();
        case ChannelTab::backlog: return l.projectTabsBacklog();
        case ChannelTab::list: return l.projectTabsList();
        case ChannelTab::sprints: return l.projectTabsSprints();
        case ChannelTab::releases: return l.projectTabsReleases();
        case ChannelTab::table: return l.projectTabsTable();
        case ChannelTab::calendar: return l.projectTabsCalendar();
        case ChannelTab::reports: return l.projectTabsReports();
        case ChannelTab::settings: return l.projectTabsSettings();
    }
    return {};
}

}  // namespace channelTab

QList<ChannelTab> visibleChannelTabs(std::optional<bool> projectsFeature,
                                     const std::optional<work::ChannelProject> &project) {
    QList<ChannelTab> out{ChannelTab::chat, ChannelTab::docs};
    // An unset feature flag also differs from true, so it counts as off until it is known.
    if (projectsFeature != true || !project) return out;
    // Backlog and list share one slot: a project shows backlog with sprints on, list with them
    // off.
    const ChannelTab listLike = project->sprintsEnabled ? ChannelTab::backlog : ChannelTab::list;
    QList<ChannelTab> defaults{ChannelTab::board, listLike};
    if (project->sprintsEnabled) defaults.append(ChannelTab::sprints);
    if (project->releasesEnabled) defaults.append(ChannelTab::releases);
    defaults.append(ChannelTab::table);
    if (project->calendarEnabled) defaults.append(ChannelTab::calendar);
    if (project->sprintsEnabled || project->releasesEnabled) defaults.append(ChannelTab::reports);

    QList<ChannelTab> order;
    const std::optional<QString> templateKey =
        project->templateKey.isEmpty() ? std::nullopt : std::optional<QString>(project->templateKey);
    for (const QString &word : templateTabOrder(templateKey).value_or(QStringList())) {
        ChannelTab tab = channelTab::fromSegment(word);
        // Template words for backlog and list both stand for the shared slot. If both occur,
        // indexOf below uses the first.
        if (tab == ChannelTab::backlog || tab == ChannelTab::list) tab = listLike;
        order.append(tab);
    }
    struct Keyed {
        ChannelTab tab;
        double key;
    };
    QList<Keyed> keyed;
    // Starting at -1 puts tabs that precede any listed one at negative keys, ahead of position 0.
    // With no template order the keys run -0.99, -0.98 and so on, which keeps the default order.
    double running = -1;
    for (ChannelTab tab : defaults) {
        const qsizetype at = order.indexOf(tab);
        // A listed tab takes its template position; an unlisted one follows the highest key so
        // far. With sprints and calendar on and the order board, calendar, list, the keys are
        // board 0, backlog 2, sprints 2.01, table 2.02, calendar 1, reports 2.03, so calendar
        // moves up behind board. At most seven steps of 0.01 never reach the next whole position.
        const double key = at >= 0 ? double(at) : running + 0.01;
        running = std::max(running, key);
        keyed.append({tab, key});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
    for (const Keyed &k : keyed) out.append(k.tab);
    // Added after the sort, so a template order can't move settings from the end.
    if (project->isAdmin) out.append(ChannelTab::settings);
    return out;
}

CompactSplit splitCompactTabs(const QList<ChannelTab> &tabs) {
    CompactSplit split;
    for (ChannelTab tab : tabs) {
        const bool primary = tab == ChannelTab::chat || tab == ChannelTab::docs || tab == ChannelTab::board ||
                             tab == ChannelTab::backlog || tab == ChannelTab::list;
        (primary ? split.primary : split.rest).append(tab);
    }
    return split;
}

// Tries the whole strip first, then equal shares beside More, then drops tabs from the end.
// widthOf is called repeatedly for the same tab, so it must return a steady width during the call.
TabFit fitChannelTabs(bool compact, ChannelTab selected, const std::function<double(ChannelTab)> &widthOf,
                      const QList<ChannelTab> &visible, double moreWidth, double available) {
    QList<ChannelTab> primary = visible;
    QList<ChannelTab> rest;
    if (compact) {
        CompactSplit split = splitCompactTabs(visible);
        primary = split.primary;
        rest = split.rest;
    }
    // Without this return, the equal share below would divide by zero.
    if (primary.isEmpty()) return TabFit{{}, rest, !compact};
    auto sum = [&](const QList<ChannelTab> &tabs) {
        double total = 0;
        for (ChannelTab t : tabs) total += widthOf(t);
        return total;
    };
    if (rest.isEmpty() && sum(primary) <= available) {
        bool scrollable = true;
        // Fitting in total is not enough for equal shares: one tab wider than its share keeps the
        // strip scrollable at natural widths.
        if (compact) {
            const double share = available / double(primary.size());
            scrollable = !std::all_of(primary.begin(), primary.end(), [&](ChannelTab t) { return widthOf(t) <= share; });
        }
        return TabFit{primary, {}, scrollable};
    }
    if (compact && !rest.isEmpty()) {
        // More takes a share of its own, hence the extra one in the divisor.
        const double share = available / double(primary.size() + 1);
        if (moreWidth <= share &&
            std::all_of(primary.begin(), primary.end(), [&](ChannelTab t) { return widthOf(t) <= share; }))
            return TabFit{primary, rest, false};
    }
    // Takes the first n tabs but keeps a selected primary tab in the strip. From n = 2 it replaces
    // the last pick; below that it is appended, so chat isn't lost and the strip may hold n + 1
    // tabs.
    auto pick = [&](qsizetype n) {
        QList<ChannelTab> p = primary.mid(0, n);
        if (primary.contains(selected) && !p.contains(selected)) {
            if (n >= 2)
                p[n - 1] = selected;
            else
                p.append(selected);
        }
        return p;
    };
    // With an empty rest, the full set has already failed to fit, so at least one tab must make
    // room for More. With a rest, More is needed anyway and all primary tabs are tried first.
    qsizetype n = primary.size() - (rest.isEmpty() ? 1 : 0);
    QList<ChannelTab> shown = pick(n);
    while (n > 1 && sum(shown) + moreWidth > available) {
        --n;
        shown = pick(n);
    }
    // Walking visible rather than rest puts dropped primary tabs into More in their original
    // order.
    QList<ChannelTab> more;
    for (ChannelTab t : visible)
        if (!shown.contains(t)) more.append(t);
    return TabFit{shown, more, true};
}

ChannelTabMemory::ChannelTabMemory(std::shared_ptr<PrefsStore> prefs, std::optional<QString> userId)
    : prefs_(std::move(prefs)), userId_(std::move(userId)) {}

namespace {
const AccountPref kChannelTab("channel_tab");
}  // namespace

QString ChannelTabMemory::keyFor(const QString &userId, const QString &channelId) {
    return kChannelTab.key(userId, channelId);
}

// Reads the store on each call and caches nothing. A missing or unknown saved word gives chat.
ChannelTab ChannelTabMemory::lastTab(const QString &channelId) const {
    if (!userId_ || !prefs_) return ChannelTab::chat;
    return channelTab::fromSegment(prefs_->getString(keyFor(*userId_, channelId)));
}

QCoro::Task<void> ChannelTabMemory::remember(const QString &channelId, ChannelTab tab) {
    if (!userId_ || !prefs_) co_return;
    // The key and the shared pointer are locals of the coroutine, and nothing after an await
    // touches this object or channelId, so the write can outlive both.
    const QString key = keyFor(*userId_, channelId);
    auto prefs = prefs_;
    // A failed write keeps the previous value; nothing is reported.
    try {
        if (tab == ChannelTab::chat) {
            auto task = prefs->remove(key);
            co_await std::move(task);
        } else {
            const QString value = channelTab::segment(tab);
            auto task = prefs->setString(key, value);
            co_await std::move(task);
        }
    } catch (const std::exception &) {
    }
}

// A second call for the same channel replaces the tab and restarts its time.
void ChannelTabMemory::holdLate(const QString &channelId, ChannelTab tab, std::chrono::milliseconds within) {
    late_.insert(channelId, Late{tab, QDeadlineTimer(within)});
}

// An expired entry is only hidden here; it stays in the hash until it is replaced or forgotten.
std::optional<ChannelTab> ChannelTabMemory::late(const QString &channelId) const {
    const auto it = late_.constFind(channelId);
    if (it == late_.constEnd() || it->until.hasExpired()) return std::nullopt;
    return it->tab;
}

void ChannelTabMemory::forgetLate(const QString &channelId) { late_.remove(channelId); }

// Late tabs belong to this one instance, so a newly built memory starts without them.
const Provider<std::shared_ptr<ChannelTabMemory>> channelTabMemoryProvider(
    QStringLiteral("channelTabMemoryProvider"), [](Ref &ref) {
        return std::make_shared<ChannelTabMemory>(ref.watch(prefsStoreProvider), ref.watch(currentUserIdProvider));
    },
    ProviderLifetime::KeepAlive);  // it holds the late tabs between one tab's screen and the next

}  // namespace vantery::projects
