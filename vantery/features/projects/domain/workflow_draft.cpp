/*
 * Edits a workflow as an immutable draft and turns the result into JSON rows. fromConfig builds a
 * WorkflowDraft, and each edit returns a new draft and leaves the old one as it was. toDefinition
 * then numbers the live statuses by their place in the list, so list order is what counts while
 * editing, not the position field. The definition can be written with toJson or compared with
 * another through a canonical form that drops differences of no meaning. Replacements are kept
 * beside the statuses and map the id of a status to the id that takes its place.
 */
#include "vantery/features/projects/domain/workflow_draft.h"

#include <QtCore/QSet>
#include <QtCore/QUuid>
#include <algorithm>

namespace vantery::projects {

using work::Json;
using work::Workflow;
using work::WorkflowStatus;
using work::WorkflowTransition;
using work::WorkStatusCategory;
using work::WorkTime;

namespace {

// A missing text is written as an explicit null, so the key is in the row either way.
Json textOrNull(const std::optional<QString> &text) { return text ? work::fromQString(*text) : Json(nullptr); }

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool isLive(const WorkflowStatus &s) { return !s.archivedAt.has_value(); }

// Stands in for every archive time in the canonical form.
constexpr WorkTime archivedMark = 946684800LL * 1000000LL;  // 2000-01-01T00:00:00Z

bool byId(const QString &a, const QString &b) { return a < b; }  // UTF-16 code units

}  // namespace

// The time keys are written even when the times are not set, unlike in workflowTransitionToRow.
Json workflowToRow(const Workflow &w) {
    Json row = Json::object();
    row["id"] = work::fromQString(w.id);
    row["org_id"] = work::fromQString(w.orgId);
    row["project_id"] = work::fromQString(w.projectId);
    row["name"] = work::fromQString(w.name);
    row["system_key"] = textOrNull(w.systemKey);
    row["restrict_transitions"] = w.restrictTransitions;
    row["created_at"] = work::writeWorkTime(w.createdAt);
    row["updated_at"] = work::writeWorkTime(w.updatedAt);
    return row;
}

Json workflowStatusToRow(const WorkflowStatus &s) {
    Json row = Json::object();
    row["id"] = work::fromQString(s.id);
    row["org_id"] = work::fromQString(s.orgId);
    row["project_id"] = work::fromQString(s.projectId);
    row["workflow_id"] = work::fromQString(s.workflowId);
    row["system_key"] = textOrNull(s.systemKey);
    // An empty name means the status has none of its own; renameStatus stores a blank name that
    // way.
    row["name"] = s.name.isEmpty() ? Json(nullptr) : work::fromQString(s.name);
    row["category"] = work::fromQString(work::wireName(s.category));
    row["color"] = textOrNull(s.color);
    row["position"] = s.position;
    row["is_initial"] = s.isInitial;
    row["board_column_id"] = textOrNull(s.boardColumnId);
    row["archived_at"] = work::writeWorkTime(s.archivedAt);
    row["created_at"] = work::writeWorkTime(s.createdAt);
    row["updated_at"] = work::writeWorkTime(s.updatedAt);
    return row;
}

Json workflowTransitionToRow(const WorkflowTransition &t) {
    Json row = Json::object();
    row["id"] = work::fromQString(t.id);
    row["org_id"] = work::fromQString(t.orgId);
    row["workflow_id"] = work::fromQString(t.workflowId);
    row["from_status_id"] = textOrNull(t.fromStatusId);
    row["to_status_id"] = work::fromQString(t.toStatusId);
    row["required_fields"] = work::fromStrings(t.requiredFields);
    row["admins_only"] = t.adminsOnly;
    // A transition made in the designer has no times, and then sends no time keys at all.
    if (t.createdAt) row["created_at"] = work::writeWorkTime(t.createdAt);
    if (t.updatedAt) row["updated_at"] = work::writeWorkTime(t.updatedAt);
    return row;
}

Json WorkflowDefinition::toJson() const {
    Json out = Json::object();
    out["workflow"] = workflowToRow(workflow);
    // Starting from Json::array() and Json::object() makes empty parts come out as [] and {} and
    // not as null.
    Json s = Json::array();
    for (const WorkflowStatus &st : statuses) s.push_back(workflowStatusToRow(st));
    out["statuses"] = std::move(s);
    Json t = Json::array();
    for (const WorkflowTransition &tr : transitions) t.push_back(workflowTransitionToRow(tr));
    out["transitions"] = std::move(t);
    out["type_ids"] = work::fromStrings(typeIds);
    Json r = Json::object();
    // Written as one object with the replaced status id as key and the id that takes its place as
    // value.
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it)
        r[it.key().toStdString()] = work::fromQString(it.value());
    out["replacements"] = std::move(r);
    return out;
}

// Two definitions that mean the same get equal canonical forms. typeIds and replacements are not
// copied, so a difference in those alone does not count.
WorkflowDefinition canonicalWorkflowDefinition(const WorkflowDefinition &d) {
    WorkflowDefinition c;
    c.workflow = d.workflow;
    c.workflow.name = d.workflow.name.trimmed();
    c.workflow.createdAt.reset();
    c.workflow.updatedAt.reset();
    // Takes each status by value, so the changes below do not touch the caller's definition.
    for (WorkflowStatus s : d.statuses) {
        s.name = s.name.trimmed();
        // Makes "#2563eb" and "#2563EB" the same colour.
        if (s.color) s.color = s.color->toUpper();
        // For an archived status only the fact that it is archived counts. Its place, its initial
        // flag and the moment of archiving are set to fixed values, so archiving it at another
        // time is no difference.
        if (s.archivedAt) {
            s.position = 0;
            s.isInitial = false;
            s.archivedAt = archivedMark;
        }
        s.createdAt.reset();
        s.updatedAt.reset();
        c.statuses.push_back(std::move(s));
    }
    // Sorting by id takes the list order out of the comparison, which leaves position as the only
    // trace of the order. Live positions are compared as they stand: 0, 2, 5 is not equal to 0, 1,
    // 2 unless toDefinition has renumbered both sides.
    std::sort(c.statuses.begin(), c.statuses.end(),
              [](const WorkflowStatus &a, const WorkflowStatus &b) { return byId(a.id, b.id); });
    for (WorkflowTransition t : d.transitions) {
        // The order in which required fields were picked does not matter.
        std::sort(t.requiredFields.begin(), t.requiredFields.end());
        t.createdAt.reset();
        t.updatedAt.reset();
        c.transitions.push_back(std::move(t));
    }
    std::sort(c.transitions.begin(), c.transitions.end(),
              [](const WorkflowTransition &a, const WorkflowTransition &b) { return byId(a.id, b.id); });
    return c;
}

bool sameWorkflowDefinition(const WorkflowDefinition &a, const WorkflowDefinition &b) {
    return canonicalWorkflowDefinition(a) == canonicalWorkflowDefinition(b);
}

// Workflows used by a project type come first, in the order of the types and each one once; the
// rest follow by name. With types on B, A, B and workflows A, B, D, C the result is B, A, C, D.
QList<Workflow> designerWorkflowOrder(const work::ProjectConfig &config) {
    QList<Workflow> out;
    QSet<QString> taken;
    for (const work::ProjectType &pt : config.projectTypes)
        if (const Workflow *w = config.workflow(pt.workflowId); w && !taken.contains(w->id)) {
            out.push_back(*w);
            taken.insert(w->id);
        }
    QList<Workflow> rest;
    for (const Workflow &w : config.workflows)
        if (!taken.contains(w.id)) rest.push_back(w);
    // Ignores case, and the stable sort keeps workflows with equal names in the order of the
    // config.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const Workflow &a, const Workflow &b) { return a.name.toLower() < b.name.toLower(); });
    out.append(rest);
    return out;
}

QString newStatusColour(WorkStatusCategory category) {
    switch (category) {
        case WorkStatusCategory::notStarted:
            return QStringLiteral("#6B7280");
        case WorkStatusCategory::started:
            return QStringLiteral("#2563EB");
        case WorkStatusCategory::done:
            return QStringLiteral("#16A34A");
        case WorkStatusCategory::canceled:
            return QStringLiteral("#9CA3AF");
    }
    // Reached only for a value outside the enum. The switch has no default label, so that a
    // compiler can warn when a new category is not handled.
    return QStringLiteral("#6B7280");
}

// ---------------------------------------------------------------- the draft

WorkflowDraft::WorkflowDraft(Workflow workflow, QList<WorkflowStatus> statuses, QList<WorkflowTransition> transitions,
                             QMap<QString, QString> replacements, QStringList typeIds)
    : workflow_(std::move(workflow)),
      statuses_(std::move(statuses)),
      transitions_(std::move(transitions)),
      replacements_(std::move(replacements)),
      typeIds_(std::move(typeIds)) {}

// The id must belong to a workflow of this config. Q_ASSERT checks that in debug builds only, and
// the pointer is dereferenced at the end.
WorkflowDraft WorkflowDraft::fromConfig(const work::ProjectConfig &config, const QString &workflowId) {
    const Workflow *workflow = config.workflow(workflowId);
    Q_ASSERT(workflow);
    // Ids are put in lower case here and in the lookup below, so a difference in case does not
    // make a field look gone.
    QSet<QString> liveFields;
    for (const work::CustomFieldDef &f : config.fields)
        if (!f.archivedAt) liveFields.insert(f.id.toLower());
    QList<WorkflowStatus> statuses = config.statusesOf(workflowId, false);
    // Appends the archived statuses after the others. The filter keeps live ones from being added
    // twice.
    for (const WorkflowStatus &s : config.statusesOf(workflowId, true))
        if (s.archivedAt) statuses.push_back(s);
    QList<WorkflowTransition> transitions;
    for (WorkflowTransition t : config.transitionsOf(workflowId)) {
        // A required custom field that is archived or gone no longer counts.
        t.requiredFields.removeIf([&](const QString &f) {
            return f.startsWith(QLatin1String("cf:")) && !liveFields.contains(f.mid(3).toLower());
        });
        transitions.push_back(std::move(t));
    }
    return WorkflowDraft(*workflow, std::move(statuses), std::move(transitions));
}

// Returns a pointer into this draft's own list, or null for an unknown id. It must not be used
// after the draft is gone, so don't call this on a temporary draft and keep the result.
const WorkflowStatus *WorkflowDraft::status(const QString &id) const {
    for (const WorkflowStatus &s : statuses_)
        if (s.id == id) return &s;
    return nullptr;
}

// The index in this list is the one moveStatus takes, and also the position that toDefinition
// writes.
QList<WorkflowStatus> WorkflowDraft::active() const {
    QList<WorkflowStatus> out;
    for (const WorkflowStatus &s : statuses_)
        if (isLive(s)) out.push_back(s);
    return out;
}

QList<WorkflowStatus> WorkflowDraft::archived() const {
    QList<WorkflowStatus> out;
    for (const WorkflowStatus &s : statuses_)
        if (!isLive(s)) out.push_back(s);
    return out;
}

// Without a from it matches only a transition that has no source status itself; it is not a
// wildcard.
const WorkflowTransition *WorkflowDraft::transition(const std::optional<QString> &from, const QString &to) const {
    for (const WorkflowTransition &t : transitions_)
        if (t.fromStatusId == from && t.toStatusId == to) return &t;
    return nullptr;
}

// Live statuses are numbered from 0 without gaps, while archived ones keep their stored position.
// Live A and B with an archived C at position 7 give 0, 1 and 7.
WorkflowDefinition WorkflowDraft::toDefinition() const {
    WorkflowDefinition d;
    d.workflow = workflow_;
    int live = 0;
    for (WorkflowStatus s : statuses_) {
        if (isLive(s)) s.position = live++;
        d.statuses.push_back(std::move(s));
    }
    d.transitions = transitions_;
    // Sorting by id makes the output independent of the order in which transitions were edited.
    std::stable_sort(d.transitions.begin(), d.transitions.end(),
                     [](const WorkflowTransition &a, const WorkflowTransition &b) { return byId(a.id, b.id); });
    d.typeIds = typeIds_;
    d.replacements = replacements_;
    return d;
}

// Parts passed as nullopt are taken over from this draft. An empty list is a value and replaces
// the part with nothing. The type ids cannot be changed this way.
WorkflowDraft WorkflowDraft::with(std::optional<Workflow> workflow, std::optional<QList<WorkflowStatus>> statuses,
                                  std::optional<QList<WorkflowTransition>> transitions,
                                  std::optional<QMap<QString, QString>> replacements) const {
    return WorkflowDraft(workflow ? std::move(*workflow) : workflow_, statuses ? std::move(*statuses) : statuses_,
                         transitions ? std::move(*transitions) : transitions_,
                         replacements ? std::move(*replacements) : replacements_, typeIds_);
}

template <class F>
WorkflowDraft WorkflowDraft::mapStatus(const QString &statusId, F change) const {
    // Works on a copy of the list and also reaches archived statuses. An unknown id changes
    // nothing.
    QList<WorkflowStatus> statuses = statuses_;
    for (WorkflowStatus &s : statuses)
        if (s.id == statusId) change(s);
    return with(std::nullopt, std::move(statuses), std::nullopt, std::nullopt);
}

// Takes only the update time of the stored workflow and keeps all edits, so the draft then counts
// as made from that stored state.
WorkflowDraft WorkflowDraft::basedOn(const Workflow &stored) const {
    Workflow w = workflow_;
    w.updatedAt = stored.updatedAt;
    return with(std::move(w), std::nullopt, std::nullopt, std::nullopt);
}

WorkflowDraft WorkflowDraft::rename(const QString &name) const {
    Workflow w = workflow_;
    // Stored as typed. The canonical form trims names, so a space at the end does not count as a
    // change.
    w.name = name;
    return with(std::move(w), std::nullopt, std::nullopt, std::nullopt);
}

// Transitions stay in the draft either way, so switching this off and on again loses none of them.
WorkflowDraft WorkflowDraft::setRestrict(bool restrict) const {
    Workflow w = workflow_;
    w.restrictTransitions = restrict;
    return with(std::move(w), std::nullopt, std::nullopt, std::nullopt);
}

// The new status goes after the last live one and before the archived ones. Its id is made here,
// so it is returned with the draft for the caller to use.
std::pair<WorkflowDraft, QString> WorkflowDraft::addStatus(WorkStatusCategory category, const QString &name) const {
    WorkflowStatus s;
    s.id = newId();
    s.orgId = workflow_.orgId;
    s.projectId = workflow_.projectId;
    s.workflowId = workflow_.id;
    s.category = category;
    s.name = name;
    s.color = newStatusColour(category);
    // Just a placeholder: toDefinition numbers by list order, so with three live statuses before
    // it this one gets 3.
    s.position = 0;
    s.isInitial = false;
    QList<WorkflowStatus> statuses = active();
    // Copied before s is moved into the list, as its id cannot be relied on after that.
    const QString id = s.id;
    statuses.push_back(std::move(s));
    statuses.append(archived());
    return {with(std::nullopt, std::move(statuses), std::nullopt, std::nullopt), id};
}

WorkflowDraft WorkflowDraft::renameStatus(const QString &statusId, const QString &name) const {
    // A name of nothing but spaces becomes empty and is written as null. Any other name keeps its
    // spaces.
    const QString stored = name.trimmed().isEmpty() ? QString() : name;
    return mapStatus(statusId, [&](WorkflowStatus &s) { s.name = stored; });
}

WorkflowDraft WorkflowDraft::recolorStatus(const QString &statusId, const QString &colour) const {
    return mapStatus(statusId, [&](WorkflowStatus &s) { s.color = colour; });
}

WorkflowDraft WorkflowDraft::setCategory(const QString &statusId, WorkStatusCategory category) const {
    return mapStatus(statusId, [&](WorkflowStatus &s) { s.category = category; });
}

WorkflowDraft WorkflowDraft::setColumn(const QString &statusId, const std::optional<QString> &columnId) const {
    return mapStatus(statusId, [&](WorkflowStatus &s) { s.boardColumnId = columnId; });
}

WorkflowDraft WorkflowDraft::setInitial(const QString &statusId) const {
    QList<WorkflowStatus> statuses = statuses_;
    // Sets the flag on one status and clears it on the others in one pass, so there are never two
    // initial ones. The id has to be in the draft, or none is left.
    for (WorkflowStatus &s : statuses) s.isInitial = s.id == statusId;
    return with(std::nullopt, std::move(statuses), std::nullopt, std::nullopt);
}

// newIndex counts in the list without the moved status. Moving index 0 to 2 in A, B, C, D first
// gives B, C, D and then B, C, A, D.
WorkflowDraft WorkflowDraft::moveStatus(int oldIndex, int newIndex) const {
    QList<WorkflowStatus> live = active();
    if (oldIndex < 0 || oldIndex >= live.size()) return *this;
    WorkflowStatus moved = live.takeAt(oldIndex);
    // The size is read after takeAt, so a newIndex that is too large puts the status last among
    // the live ones.
    live.insert(std::clamp(newIndex, 0, int(live.size())), std::move(moved));
    live.append(archived());
    return with(std::nullopt, std::move(live), std::nullopt, std::nullopt);
}

// A status that was never saved is dropped without a trace, while a saved one stays as archived
// and gets a replacement entry. The initial status cannot be archived, and none can replace
// itself; in those cases, or for an unknown id, the draft comes back unchanged.
WorkflowDraft WorkflowDraft::archiveStatus(const QString &statusId, bool unsaved, WorkTime time,
                                           const QString &replacementId) const {
    const WorkflowStatus *target = status(statusId);
    if (!target || target->isInitial || replacementId == statusId) return *this;
    // With A -> B in the map, archiving B in favour of C gives A -> C and B -> C. If B was
    // unsaved, only A -> C remains, since there is no stored status to replace.
    QMap<QString, QString> replacements;
    // Items bound for this status go on to its replacement.
    for (auto it = replacements_.cbegin(); it != replacements_.cend(); ++it)
        replacements.insert(it.key(), it.value() == statusId ? replacementId : it.value());
    if (!unsaved) replacements.insert(statusId, replacementId);
    // Keeps the list in order: the remaining live statuses, then the one just archived, then those
    // archived earlier.
    QList<WorkflowStatus> statuses;
    for (const WorkflowStatus &s : statuses_)
        if (isLive(s) && s.id != statusId) statuses.push_back(s);
    if (!unsaved) {
        WorkflowStatus archivedNow = *target;
        archivedNow.archivedAt = time;
        statuses.push_back(std::move(archivedNow));
    }
    for (const WorkflowStatus &s : statuses_)
        if (!isLive(s) && s.id != statusId) statuses.push_back(s);
    // Transitions from or to the status go with it. restoreStatus does not bring them back.
    QList<WorkflowTransition> transitions;
    for (const WorkflowTransition &t : transitions_)
        if (t.fromStatusId != statusId && t.toStatusId != statusId) transitions.push_back(t);
    return with(std::nullopt, std::move(statuses), std::move(transitions), std::move(replacements));
}

// Puts the status back at the end of the live ones and not in its former place. An unknown or live
// status leaves the draft unchanged.
WorkflowDraft WorkflowDraft::restoreStatus(const QString &statusId) const {
    const WorkflowStatus *target = status(statusId);
    if (!target || isLive(*target)) return *this;
    WorkflowStatus back = *target;
    back.archivedAt.reset();
    // Another status may hold the flag by now, so a restored one never comes back as initial.
    back.isInitial = false;
    QList<WorkflowStatus> statuses = active();
    statuses.push_back(std::move(back));
    for (const WorkflowStatus &s : statuses_)
        if (!isLive(s) && s.id != statusId) statuses.push_back(s);
    QMap<QString, QString> replacements = replacements_;
    // Only the entry of this status goes. With A -> C and B -> C, restoring B leaves A -> C,
    // although A was once bound for B.
    replacements.remove(statusId);
    return with(std::nullopt, std::move(statuses), std::nullopt, std::move(replacements));
}

// Adds a transition or replaces the one between the same two statuses, so there is no second one
// for the pair.
WorkflowDraft WorkflowDraft::setTransition(const std::optional<QString> &from, const QString &to, bool adminsOnly,
                                           QStringList requiredFields) const {
    const WorkflowTransition *existing = transition(from, to);
    WorkflowTransition t;
    // Keeping the id, and the times below, makes this a change to the existing transition and not
    // a removal plus a new one.
    t.id = existing ? existing->id : newId();
    t.orgId = workflow_.orgId;
    t.workflowId = workflow_.id;
    t.fromStatusId = from;
    t.toStatusId = to;
    t.requiredFields = std::move(requiredFields);
    t.adminsOnly = adminsOnly;
    if (existing) {
        t.createdAt = existing->createdAt;
        t.updatedAt = existing->updatedAt;
    }
    // The old version is left out and the new one goes last. That order has no effect on the
    // result, as toDefinition sorts by id.
    QList<WorkflowTransition> transitions;
    for (const WorkflowTransition &other : transitions_)
        if (!existing || !(other == *existing)) transitions.push_back(other);
    transitions.push_back(std::move(t));
    return with(std::nullopt, std::nullopt, std::move(transitions), std::nullopt);
}

WorkflowDraft WorkflowDraft::removeTransition(const std::optional<QString> &from, const QString &to) const {
    QList<WorkflowTransition> transitions;
    for (const WorkflowTransition &t : transitions_)
        if (!(t.fromStatusId == from && t.toStatusId == to)) transitions.push_back(t);
    // Equal sizes mean nothing matched, so the same draft is returned.
    if (transitions.size() == transitions_.size()) return *this;
    return with(std::nullopt, std::nullopt, std::move(transitions), std::nullopt);
}

// Adds a transition for each ordered pair of live statuses that lacks one. Three live statuses
// have 3 * 2 = 6 moves; if two exist, four are added. Existing transitions keep their required
// fields and admin rule.
WorkflowDraft WorkflowDraft::allowEveryMove() const {
    const QList<WorkflowStatus> live = active();
    // One pass over the moves that exist, then the missing ones appended in order.
    QSet<QPair<QString, QString>> present;
    // A transition without a source status is not counted as any pair's move, so the explicit
    // pairs are still added beside it.
    for (const WorkflowTransition &t : transitions_)
        if (t.fromStatusId) present.insert({*t.fromStatusId, t.toStatusId});
    QList<WorkflowTransition> transitions = transitions_;
    for (const WorkflowStatus &a : live)
        for (const WorkflowStatus &b : live) {
            if (a.id == b.id || present.contains({a.id, b.id})) continue;
            WorkflowTransition t;
            t.id = newId();
            t.orgId = workflow_.orgId;
            t.workflowId = workflow_.id;
            t.fromStatusId = a.id;
            t.toStatusId = b.id;
            transitions.push_back(std::move(t));
            present.insert({a.id, b.id});
        }
    if (transitions.size() == transitions_.size()) return *this;
    return with(std::nullopt, std::nullopt, std::move(transitions), std::nullopt);
}

// Makes a new workflow for one type out of the live statuses and the transitions between them, all
// with new ids. This draft is not changed.
WorkflowDraft WorkflowDraft::separateCopy(const QString &name, const QString &typeId) const {
    QMap<QString, QString> copies;
    const QList<WorkflowStatus> live = active();
    // The map from old to new id must be complete before the transitions are copied, as they can
    // point to any status.
    for (const WorkflowStatus &s : live) copies.insert(s.id, newId());
    // The system key is not taken over for the workflow, while the copied statuses keep theirs.
    Workflow w;
    w.id = newId();
    w.orgId = workflow_.orgId;
    w.projectId = workflow_.projectId;
    w.name = name;
    w.restrictTransitions = workflow_.restrictTransitions;
    QList<WorkflowStatus> statuses;
    for (WorkflowStatus s : live) {
        s.id = copies.value(s.id);
        s.workflowId = w.id;
        s.archivedAt.reset();
        // The copies are new rows, so they must not carry the times of the originals.
        s.createdAt.reset();
        s.updatedAt.reset();
        statuses.push_back(std::move(s));
    }
    QList<WorkflowTransition> transitions;
    for (const WorkflowTransition &t : transitions_) {
        // A transition that touches an archived status is skipped, because that status has no copy
        // to point to.
        if (!copies.contains(t.toStatusId)) continue;
        if (t.fromStatusId && !copies.contains(*t.fromStatusId)) continue;
        WorkflowTransition c = t;
        c.id = newId();
        c.workflowId = w.id;
        // A transition without a source status stays without one in the copy.
        if (t.fromStatusId) c.fromStatusId = copies.value(*t.fromStatusId);
        c.toStatusId = copies.value(t.toStatusId);
        c.createdAt.reset();
        c.updatedAt.reset();
        transitions.push_back(std::move(c));
    }
    // The id map also serves as the replacements: each old live status is replaced by its copy.
    // The draft applies to the given type alone.
    return WorkflowDraft(std::move(w), std::move(statuses), std::move(transitions), std::move(copies),
                         QStringList{typeId});
}

}  // namespace vantery::projects
