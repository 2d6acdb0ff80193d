/*
 * Builds popup menus for work items: one to pick an assignee, one to pick a priority and one with
 * the actions of a list row. Each call makes a new menu from the values of that moment, shows it
 * with popup, which does not wait for a choice, and returns it while it is still open. The choice
 * arrives later through callbacks copied into the connections. A menu deletes itself when it
 * closes, so a caller must not keep the plain pointer beyond that.
 */
#include "vantery/features/projects/presentation/work_assignee_menu.h"

#include <QtGui/QCursor>
#include <QtGui/QActionGroup>
#include <QtWidgets/QMenu>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_pickers.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

// The choices are a snapshot: the providers are read, not watched, so a member loaded later
// appears at the next opening. Without an organisation or loaded members the map stays empty and
// the menu still opens.
QMenu *showWorkAssigneeMenu(QWidget *parent, ProviderContainer &container, const work::WorkItemSummary &item,
                            const QString &channelId, const QPoint &globalPos,
                            std::function<void(const work::WorkRow &patch)> chosen) {
    const AppLocalizations l = AppLocalizations::of(parent);
    const std::optional<QString> me = container.read(currentUserIdProvider);
    MemberMap members;
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider))
        if (const auto loaded = container.read(orgMembersProvider(*orgId))->state().value) members = *loaded;
    // My agents only while I am in the project's channel (its members as loaded now).
    bool inChannel = false;
    // Without a signed-in user or a loaded member list, inChannel stays false.
    if (me)
        if (const auto channel = channels::loadedMembers(container.read(channels::conversationMembersProvider(channelId))))
            for (const channels::ChannelMember &m : *channel) inChannel = inChannel || m.userId == *me;
    const QList<OrgApp> agents = work::workAssignableAgents(container.read(appsProvider), false, inChannel, me);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("work-assignee-picker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setMaximumSize(320, 420);
    for (const work::WorkAssigneeChoice &choice :
         work::workAssigneeChoices(l, members, me, agents, item.assigneeId, item.assigneeAgentAppId)) {
        // A single ampersand in a menu text marks the next letter as its access key, so R&D would
        // show as RD; doubled, it is drawn as written.
        QAction *a = menu->addAction(isolatedName(choice.label).replace(QLatin1Char('&'), QStringLiteral("&&")));
        a->setObjectName(choice.key);
        a->setCheckable(true);
        a->setChecked(choice.marked);
        const std::optional<QString> userId = choice.userId, agentId = choice.agentId;
        // The ids are captured by value because choice ends with its loop pass. Picking the entry
        // already marked also triggers, so chosen can receive a patch that names the present
        // assignee.
        QObject::connect(a, &QAction::triggered, menu, [chosen, userId, agentId] { chosen(work::workAssigneePatch(userId, agentId)); });
    }
    menu->popup(globalPos);
    return menu;
}

QMenu *showWorkPriorityMenu(QWidget *parent, const QRect &cell, std::optional<work::WorkPriority> current,
                            std::function<void(work::WorkPriority)> chosen) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("work-priority-picker"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // One priority holds: the entries are exclusive choices, the current one checked for a reader.
    auto *choices = new QActionGroup(menu);
    choices->setExclusive(true);
    for (const work::WorkPriority p : {work::WorkPriority::urgent, work::WorkPriority::high, work::WorkPriority::medium,
                                       work::WorkPriority::low, work::WorkPriority::none}) {
        QAction *a = menu->addAction(work::workPriorityName(l, p));
        // The object name comes from the wire name, not from the translated text, so it is the
        // same in every language.
        a->setObjectName(QStringLiteral("work-priority-pick-") + work::wireName(p));
        a->setCheckable(true);
        // Without a current priority no entry is checked, which differs from a current priority of
        // none, where that entry is.
        a->setChecked(current == p);
        choices->addAction(a);
        // An exclusive group still triggers for the entry already checked, so chosen can be called
        // with the unchanged priority.
        QObject::connect(a, &QAction::triggered, menu, [chosen, p] { chosen(p); });
    }
    menu->popup(work::workMenuPoint(cell, parent));
    return menu;
}

QMenu *showWorkListRowMenu(QWidget *parent, const QRect &cell, const WorkListRowMenuActions &actions) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("work-list-row-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Adds one entry, or nothing when its callback is empty, so the caller leaves an action out by
    // not setting it. The text after the tab character is only shown in the shortcut column; no
    // key is bound here.
    const auto entry = [menu](const QString &key, const QString &text, const QString &shortcut,
                              const std::function<void()> &action) {
        if (!action) return;
        QAction *a = menu->addAction(shortcut.isEmpty() ? text : text + QLatin1Char('\t') + shortcut);
        a->setObjectName(QStringLiteral("work-list-menu-") + key);
        QObject::connect(a, &QAction::triggered, menu, action);
    };
    entry(QStringLiteral("open"), l.workCommonOpen(), QStringLiteral("Enter"), actions.open);
    entry(QStringLiteral("title"), l.workCommonEditTitle(), QStringLiteral("E"), actions.editTitle);
    entry(QStringLiteral("assign"), l.workCommonAssign(), QStringLiteral("A"), actions.assign);
    entry(QStringLiteral("status"), l.workListChangeStatus(), QStringLiteral("S"), actions.status);
    entry(QStringLiteral("priority"), l.workListSetPriority(), QString(), actions.priority);
    // When none of the entries above was added, the separator would come first, and QMenu hides a
    // leading one by default.
    if (!actions.more.isEmpty()) menu->addSeparator();
    for (const WorkListRowMenuEntry &more : actions.more) {
        // replace edits in place and the entry is const, so a copy is changed. These labels come
        // from the caller and may hold an ampersand, which is doubled to be shown.
        QString label = more.label;
        entry(more.id, label.replace(QLatin1Char('&'), QStringLiteral("&&")), QString(), more.action);
    }
    menu->popup(work::workMenuPoint(cell, parent));
    return menu;
}

}  // namespace vantery::projects
