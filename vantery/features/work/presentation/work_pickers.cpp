/*
 * Places the work lists' picker menus and builds the assignee menu from the member map and the
 * agent list. workMenuPoint wraps workMenuPosition and falls back to a widget's centre, while
 * workAssignableAgents filters the agents that a caller then passes to workAssigneeChoices. The
 * functions keep no state: what they return depends on their arguments alone.
 */
#include "vantery/features/work/presentation/work_pickers.h"

#include <QtWidgets/QWidget>
#include <algorithm>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

QPoint workMenuPoint(const QRect &anchor, const QWidget *owner) {
    // The anchor's point is returned unmapped, so `anchor` must already be in global coordinates,
    // as the fallback below is.
    if (const std::optional<QPointF> at = workMenuPosition(QRectF(anchor))) return at->toPoint();
    return owner ? owner->mapToGlobal(owner->rect().center()) : QPoint();
}

std::optional<QPointF> workMenuPosition(const QRectF &anchor) {
    if (!anchor.isValid() || anchor.isEmpty()) return std::nullopt;
    // A 400 by 121 anchor at (10, 20) gives x = 10 + 200 - 120 = 90 and y = 20 + 40.33; at a
    // height of exactly 120 the next line applies.
    if (anchor.height() > 120) return anchor.topLeft() + QPointF(anchor.width() / 2 - 120, anchor.height() / 3);
    return anchor.topLeft() + QPointF(0, anchor.height());
}

QList<OrgApp> workAssignableAgents(const AppDirectory &directory, bool guest, bool inChannel,
                                   const std::optional<QString> &me) {
    QList<OrgApp> out;
    if (!me || guest || !inChannel) return out;
    for (const OrgApp &app : directory.personalAgentsOf(me))
        if (!app.disabledAt) out.append(app);
    return out;
}

QList<WorkAssigneeChoice> workAssigneeChoices(const AppLocalizations &l, const QHash<QString, MemberProfile> &members,
                                              const std::optional<QString> &me, const QList<OrgApp> &agents,
                                              const std::optional<QString> &assigneeId,
                                              const std::optional<QString> &agentId) {
    QList<const MemberProfile *> people;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it)
        if (it->active) people.append(&*it);
    const auto isMe = [&me](const MemberProfile *p) { return me && p->userId == *me; };
    // QHash has no fixed order, so the comparator must settle every tie: me first, then the
    // lower-cased name, then the user id. Without the id, two members of one name could swap
    // places between openings.
    std::stable_sort(people.begin(), people.end(), [&](const MemberProfile *a, const MemberProfile *b) {
        if (isMe(a) != isMe(b)) return isMe(a);
        const QString x = a->displayName.toLower(), y = b->displayName.toLower();
        return x != y ? x < y : a->userId < b->userId;
    });
    QList<WorkAssigneeChoice> out;
    out.append({QStringLiteral("work-assignee-option-none"), l.workCommonUnassigned(), std::nullopt, std::nullopt,
                !assigneeId});
    const auto person = [&](const MemberProfile *p) {
        // An item held by an agent also carries its owner's user id; `!agentId` keeps the owner's
        // own entry unmarked then.
        out.append({QStringLiteral("work-assignee-option-") + p->userId,
                    shownText(p->displayName, l.workListUnknownPerson(), kLongestShownColumns).line(), p->userId, std::nullopt,
                    assigneeId == p->userId && !agentId});
    };
    qsizetype next = 0;
    if (!people.isEmpty() && isMe(people.first())) person(people.at(next++));
    if (me)
        for (const OrgApp &app : agents)
            out.append({QStringLiteral("work-assignee-option-agent-") + app.id, l.workAgentPickerMine(appLabel(app.name)),
                        me, app.id, assigneeId == me && agentId == app.id});
    for (; next < people.size(); ++next) person(people.at(next));
    return out;
}

}  // namespace vantery::work
