/*
 * Checks an edited workflow against the project's configuration and turns what it finds into
 * problems, warnings and text for the designer. `validateWorkflow` runs its numbered rules in a
 * fixed order and returns at the first one broken. Earlier rules fill the sets of seen, live and
 * archived statuses that later ones read, so the order decides which problem is reported and what
 * a later rule may take for granted. It ends with the rules for the workflow as a whole.
 * `workflowWarnings` stands apart and lists changes that break no rule. The static tables are
 * built on first use and never change.
 */
#include "vantery/features/projects/domain/workflow_validation.h"

#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <algorithm>

#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using work::WorkError;
using work::WorkErrorCode;
using work::WorkflowStatus;
using work::WorkflowTransition;
using work::WorkStatusCategory;

namespace {

// 8-4-4-4-12 hexadecimal digits, either case; checked by hand, as it runs for every id.
bool uuidText(const QString &text, bool lowerOnly = false) {
    // 32 digits and 4 hyphens make 36 characters, so with the length known `at(i)` stays in range
    // and the hyphens stand at 8, 13, 18 and 23.
    if (text.size() != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const QChar c = text.at(i);
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != QLatin1Char('-')) return false;
            continue;
        }
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool lower = c >= QLatin1Char('a') && c <= QLatin1Char('f');
        const bool upper = c >= QLatin1Char('A') && c <= QLatin1Char('F');
        if (!digit && !lower && !(upper && !lowerOnly)) return false;
    }
    return true;
}

// The fixed names, or "cf:" and a custom field id in lower case only.
bool requiredFieldText(const QString &f) {
    static const QSet<QString> names{QStringLiteral("assignee"), QStringLiteral("estimate"), QStringLiteral("due_date"),
                                     QStringLiteral("fix_release"), QStringLiteral("sprint")};
    if (names.contains(f)) return true;
    // `mid(3)` drops the "cf:". An id with capitals fails here even if rule 9 of
    // `validateWorkflow` let it pass, since that rule lower-cases the id before it looks for the
    // field.
    return f.startsWith(QLatin1String("cf:")) && uuidText(f.mid(3), true);
}

const QRegularExpression &colourPattern() {
    // `\z` matches at the very end, while `$` would also match before a final line break and
    // accept a colour that has one behind it.
    static const QRegularExpression p(QStringLiteral("\\A#[0-9A-Fa-f]{6}\\z"));
    return p;
}

const QSet<QString> &statusSystemKeys() {
    static const QSet<QString> keys{"backlog",           "todo",     "in_progress", "in_review", "done",
                                    "canceled",          "triage",   "wont_fix",    "requested", "briefed",
                                    "changes_requested", "approved", "new",         "triaged",   "waiting_on_requester",
                                    "resolved",          "wont_do",  "waiting",     "reported",  "investigating",
                                    "mitigated"};
    return keys;
}

// The wire detail is "shape" for all of these; the finer cause travels in `issue`, with the id of
// the status or transition concerned.
WorkflowProblem shapeProblem(WorkflowShapeIssue issue, std::optional<QString> statusId = std::nullopt,
                             std::optional<QString> transitionId = std::nullopt) {
    return WorkflowProblem{WorkError(WorkErrorCode::workflowInvalid, detailText(WorkflowProblemReason::shape)), issue,
                           std::move(statusId), std::move(transitionId)};
}

WorkflowProblem reasonProblem(WorkflowProblemReason reason, std::optional<QString> statusId = std::nullopt) {
    return WorkflowProblem{WorkError(WorkErrorCode::workflowInvalid, detailText(reason)), std::nullopt,
                           std::move(statusId), std::nullopt};
}

// The detail says which limit was hit, "workflows" or "statuses". As the code is not
// `workflowInvalid`, `reason()` gives nothing for it.
WorkflowProblem limitProblem(const char *what) {
    return WorkflowProblem{WorkError(WorkErrorCode::limitReached, QString::fromLatin1(what)), std::nullopt,
                           std::nullopt, std::nullopt};
}

bool liveStatus(const WorkflowStatus &s) { return !s.archivedAt.has_value(); }

// Finds the status to name once reachability has failed. Among several it takes the lowest
// position, then the lowest id, so the answer does not depend on the order of the list: with
// positions 2 and 1 unreached, the one at 1 is named.
std::optional<QString> firstUnreachable(const WorkflowDefinition &d, const QList<WorkflowTransition> &liveTransitions) {
    QList<WorkflowStatus> live;
    for (const WorkflowStatus &s : d.statuses)
        if (liveStatus(s)) live.push_back(s);
    QSet<QString> ids;
    QString start;
    bool found = false;
    for (const WorkflowStatus &s : live) {
        ids.insert(s.id);
        if (!found && s.isInitial) {
            start = s.id;
            found = true;
        }
    }
    const QSet<QString> reached = reachableStatuses(ids, start, liveTransitions);
    std::sort(live.begin(), live.end(), [](const WorkflowStatus &a, const WorkflowStatus &b) {
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    });
    for (const WorkflowStatus &s : live)
        if (!reached.contains(s.id)) return s.id;
    return std::nullopt;
}

}  // namespace

QString detailText(WorkflowProblemReason reason) {
    // There is no `default`, so a compiler that warns about unhandled enumerators points here when
    // a reason is added. The new reason must also go into the list in `WorkflowProblem::reason()`,
    // which reads these words back.
    switch (reason) {
        case WorkflowProblemReason::shape:
            return QStringLiteral("shape");
        case WorkflowProblemReason::name:
            return QStringLiteral("name");
        case WorkflowProblemReason::initial:
            return QStringLiteral("initial");
        case WorkflowProblemReason::notStarted:
            return QStringLiteral("not_started");
        case WorkflowProblemReason::done:
            return QStringLiteral("done");
        case WorkflowProblemReason::unreachable:
            return QStringLiteral("unreachable");
        case WorkflowProblemReason::replacement:
            return QStringLiteral("replacement");
    }
    return QString();
}

QString issueName(WorkflowShapeIssue issue) {
    // Indexed by the value of the enumerator, so the names must stay in the order of
    // `WorkflowShapeIssue` and cover all of it. `designerProblemText` hands the same names to the
    // localised text.
    static const char *const names[] = {
        "workflowId",    "workflowName",   "workflowSystemKey", "statusId",        "statusOfOtherWorkflow",
        "missingStatus", "statusName",     "statusColor",       "statusSystemKey", "statusColumn",
        "transitionId",  "transitionEnds", "requiredField",     "duplicateMove"};
    return QString::fromLatin1(names[int(issue)]);
}

std::optional<WorkflowProblemReason> WorkflowProblem::reason() const {
    // Limits and types outside the project have other codes and thus no reason. Otherwise the
    // detail decides: "not_started" gives `notStarted`, an unknown word nothing.
    if (error.code() != WorkErrorCode::workflowInvalid || !error.detail()) return std::nullopt;
    for (WorkflowProblemReason r :
         {WorkflowProblemReason::shape, WorkflowProblemReason::name, WorkflowProblemReason::initial,
          WorkflowProblemReason::notStarted, WorkflowProblemReason::done, WorkflowProblemReason::unreachable,
          WorkflowProblemReason::replacement})
        if (detailText(r) == *error.detail()) return r;
    return std::nullopt;
}

QString WorkflowProblem::toString() const {
    QString out = QStringLiteral("WorkflowProblem(") + error.wire();
    if (issue) out += QStringLiteral(", ") + issueName(*issue);
    if (statusId) out += QStringLiteral(", status ") + *statusId;
    if (transitionId) out += QStringLiteral(", transition ") + *transitionId;
    return out + QLatin1Char(')');
}

bool operator==(const WorkflowProblem &a, const WorkflowProblem &b) {
    return a.error == b.error && a.issue == b.issue && a.statusId == b.statusId && a.transitionId == b.transitionId;
}

QString toString(const WorkflowWarning &warning) {
    if (const auto *c = std::get_if<WorkflowWarningCategoryChange>(&warning))
        return QStringLiteral("WorkflowWarningCategoryChange(%1, %2, %3)")
            .arg(c->statusId, work::toString(c->from), work::toString(c->to));
    // `std::get` throws `std::bad_variant_access` for any other alternative, so a new kind of
    // warning needs its own branch above.
    return QStringLiteral("WorkflowWarningNoColumn(%1)").arg(std::get<WorkflowWarningNoColumn>(warning).statusId);
}

bool isWorkflowUuid(const std::optional<QString> &text) { return text && uuidText(*text); }

std::optional<QString> workflowTrimmedName(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString t = text->trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

QSet<QString> reachableStatuses(const QSet<QString> &allowed, const QString &start,
                                const QList<WorkflowTransition> &transitions) {
    QSet<QString> reached{start};
    // At most one pass per allowed status, and one more that adds nothing.
    for (bool grew = true; grew;) {
        // The passes repeat because a move can be listed before the one that opens it. With b→c
        // ahead of a→b and a as the start, the first pass adds b, the second c, and the third
        // nothing, which ends the loop.
        grew = false;
        for (const WorkflowTransition &t : transitions) {
            // Skipping a target already reached is what makes the loop end: `grew` is set when the
            // set has really grown, so a cycle of moves cannot keep it running.
            if (!allowed.contains(t.toStatusId) || reached.contains(t.toStatusId)) continue;
            if (t.fromStatusId && !reached.contains(*t.fromStatusId)) continue;
            reached.insert(t.toStatusId);
            grew = true;
        }
    }
    return reached;
}

std::optional<WorkflowProblemReason> workflowWholeProblem(bool restrict, const QList<WorkflowStatus> &live,
                                                          const QList<WorkflowTransition> &liveTransitions) {
    int starting = 0;
    const WorkflowStatus *start = nullptr;
    bool notStarted = false, done = false;
    QSet<QString> ids;
    for (const WorkflowStatus &s : live) {
        if (s.isInitial) {
            ++starting;
            start = &s;
        }
        if (s.category == WorkStatusCategory::notStarted) notStarted = true;
        if (s.category == WorkStatusCategory::done) done = true;
        ids.insert(s.id);
    }
    if (starting != 1) return WorkflowProblemReason::initial;
    if (!notStarted) return WorkflowProblemReason::notStarted;
    if (!done) return WorkflowProblemReason::done;
    // The start is one of `ids` and every other status reached is too, so equal sizes mean that
    // none is left out. `start` is set by now, as exactly one status was marked.
    if (restrict && reachableStatuses(ids, start->id, liveTransitions).size() != ids.size())
        return WorkflowProblemReason::unreachable;
    return std::nullopt;
}

std::optional<WorkflowProblem> validateWorkflow(const WorkflowDefinition &d, const work::ProjectConfig &config,
                                                const QSet<QString> &statusIdsWithItems) {
    const work::Workflow &wf = d.workflow;
    // 1–3: the workflow itself.
    if (!isWorkflowUuid(wf.id)) return shapeProblem(WorkflowShapeIssue::workflowId);
    const std::optional<QString> name = workflowTrimmedName(wf.name);
    // The length is taken after trimming and in UTF-16 units: 60 pass, 61 do not, and a character
    // outside the basic plane counts as two.
    if (!name || name->size() > 60) return shapeProblem(WorkflowShapeIssue::workflowName);
    // "Flow" and " flow " count as the same name. The workflow itself is skipped by its id, so
    // keeping its own name is no clash.
    const QString lowerName = name->toLower();
    for (const work::Workflow &other : config.workflows)
        if (other.id != wf.id && other.name.trimmed().toLower() == lowerName)
            return reasonProblem(WorkflowProblemReason::name);

    // 4–6: statuses seen, live or archived, and the starting one.
    QHash<QString, const WorkflowStatus *> stored;
    // The map holds pointers into `config.statuses`, valid while that list is left alone. An id
    // not found gives null, which stands for a new status.
    for (const WorkflowStatus &s : config.statuses) stored.insert(s.id, &s);
    QSet<QString> seen, live, archived;
    int starting = 0;
    for (const WorkflowStatus &s : d.statuses) {
        if (!uuidText(s.id) || seen.contains(s.id)) return shapeProblem(WorkflowShapeIssue::statusId, s.id);
        if (const WorkflowStatus *was = stored.value(s.id); was && was->workflowId != wf.id)
            return shapeProblem(WorkflowShapeIssue::statusOfOtherWorkflow, s.id);
        seen.insert(s.id);
        if (liveStatus(s)) {
            live.insert(s.id);
            if (s.isInitial) ++starting;
        } else {
            archived.insert(s.id);
        }
    }
    // A stored status cannot be dropped by leaving it out: it has to stay in the definition,
    // archived if need be.
    for (const WorkflowStatus &s : config.statusesOf(wf.id, true))
        if (!seen.contains(s.id)) return shapeProblem(WorkflowShapeIssue::missingStatus, s.id);
    if (starting != 1) return reasonProblem(WorkflowProblemReason::initial);

    // 7–8: replacements.
    for (auto it = d.replacements.cbegin(); it != d.replacements.cend(); ++it)
        if (!uuidText(it.key()) || !live.contains(it.value()))
            return reasonProblem(WorkflowProblemReason::replacement, it.key());
    // An archived status without items needs no replacement. The loop above asks for a well-formed
    // key, not for a status of this definition, because a separate copy uses the ids of the source
    // workflow's statuses there.
    for (const WorkflowStatus &s : d.statuses)
        if (!liveStatus(s) && statusIdsWithItems.contains(s.id) && !d.replacements.contains(s.id))
            return reasonProblem(WorkflowProblemReason::replacement, s.id);

    // 9: transitions.
    QHash<QString, const WorkflowTransition *> storedTransitions;
    for (const WorkflowTransition &t : config.transitions) storedTransitions.insert(t.id, &t);
    // Ids are lower-cased here and at the lookup, so letter case does not matter. Archived fields
    // are left out and thus cannot be required.
    QSet<QString> liveFields;
    for (const work::CustomFieldDef &f : config.fields)
        if (!f.archivedAt) liveFields.insert(f.id.toLower());
    QSet<QString> transitionIds;
    QList<WorkflowTransition> liveTransitions;
    for (const WorkflowTransition &t : d.transitions) {
        const WorkflowTransition *was = storedTransitions.value(t.id);
        if (!uuidText(t.id) || transitionIds.contains(t.id) || (was && was->workflowId != wf.id))
            return shapeProblem(WorkflowShapeIssue::transitionId, std::nullopt, t.id);
        transitionIds.insert(t.id);
        // Either end may be archived, since `seen` holds every status of the definition. A missing
        // start means any status and is not looked up.
        if ((t.fromStatusId && !seen.contains(*t.fromStatusId)) || !seen.contains(t.toStatusId))
            return shapeProblem(WorkflowShapeIssue::transitionEnds, std::nullopt, t.id);
        // Custom fields are checked even on moves that touch an archived status; the fixed names
        // wait for rule 14, which looks at live moves.
        for (const QString &f : t.requiredFields)
            if (f.startsWith(QLatin1String("cf:")) && !liveFields.contains(f.mid(3).toLower()))
                return shapeProblem(WorkflowShapeIssue::requiredField, std::nullopt, t.id);
        // Moves touching an archived status stay out of the duplicate check and of reachability.
        const bool fromArchived = t.fromStatusId && archived.contains(*t.fromStatusId);
        if (!fromArchived && !archived.contains(t.toStatusId)) liveTransitions.push_back(t);
    }

    // 10–11: types and a new workflow.
    for (const QString &typeId : d.typeIds) {
        const bool inProject = std::any_of(config.projectTypes.cbegin(), config.projectTypes.cend(),
                                           [&](const work::ProjectType &pt) { return pt.typeId == typeId; });
        if (!inProject)
            return WorkflowProblem{WorkError(WorkErrorCode::typeNotInProject), std::nullopt, std::nullopt,
                                   std::nullopt};
    }
    // Both checks inside are for a workflow that is not in the configuration yet. With ten there
    // already an eleventh is refused, while the ten can still be edited.
    if (!config.workflow(wf.id)) {
        if (wf.systemKey && *wf.systemKey != QLatin1String("default") && *wf.systemKey != QLatin1String("bug") &&
            *wf.systemKey != QLatin1String("incident"))
            return shapeProblem(WorkflowShapeIssue::workflowSystemKey);
        if (config.workflows.size() >= 10) return limitProblem("workflows");
    }

    // 12: each status's own fields.
    QSet<QString> columns;
    for (const work::BoardColumn &c : config.boardColumns) columns.insert(c.id);
    for (const WorkflowStatus &s : d.statuses) {
        const WorkflowStatus *was = stored.value(s.id);
        const QString statusName = s.name.trimmed();
        // For a stored status the stored key counts, whatever the definition says. With a key a
        // blank name is allowed, because the status then shows its built-in name.
        const std::optional<QString> systemKey = was ? was->systemKey : s.systemKey;
        if (statusName.size() > 60 || (statusName.isEmpty() && !systemKey))
            return shapeProblem(WorkflowShapeIssue::statusName, s.id);
        if (s.color && !colourPattern().match(*s.color).hasMatch())
            return shapeProblem(WorkflowShapeIssue::statusColor, s.id);
        if (!was && s.systemKey && !statusSystemKeys().contains(*s.systemKey))
            return shapeProblem(WorkflowShapeIssue::statusSystemKey, s.id);
        if (s.boardColumnId && !columns.contains(*s.boardColumnId))
            return shapeProblem(WorkflowShapeIssue::statusColumn, s.id);
    }

    // 13–14: limits and the live moves.
    if (live.size() > 20) return limitProblem("statuses");
    // A move from any status is keyed by a null start, which cannot clash with a status id, as
    // those have 36 characters. So any→c and b→c are two moves, and a second b→c is a duplicate.
    QSet<QPair<QString, QString>> moves;
    for (const WorkflowTransition &t : liveTransitions) {
        for (const QString &f : t.requiredFields)
            if (!requiredFieldText(f)) return shapeProblem(WorkflowShapeIssue::requiredField, std::nullopt, t.id);
        const QPair<QString, QString> move{t.fromStatusId.value_or(QString()), t.toStatusId};
        if (moves.contains(move)) return shapeProblem(WorkflowShapeIssue::duplicateMove, std::nullopt, t.id);
        moves.insert(move);
    }

    // 15: the workflow as a whole.
    QList<WorkflowStatus> liveStatuses;
    for (const WorkflowStatus &s : d.statuses)
        if (liveStatus(s)) liveStatuses.push_back(s);
    // Rule 6 has counted the starting statuses already, so what can come back here is a missing
    // category or an unreachable status.
    if (const auto reason = workflowWholeProblem(wf.restrictTransitions, liveStatuses, liveTransitions)) {
        if (*reason == WorkflowProblemReason::unreachable)
            return reasonProblem(*reason, firstUnreachable(d, liveTransitions));
        return reasonProblem(*reason);
    }
    return std::nullopt;
}

QList<WorkflowWarning> workflowWarnings(const WorkflowDefinition &d, const work::ProjectConfig &config) {
    QList<WorkflowWarning> out;
    for (const WorkflowStatus &s : d.statuses) {
        if (!liveStatus(s)) continue;
        if (const WorkflowStatus *was = config.status(s.id); was && was->category != s.category)
            out.push_back(WorkflowWarningCategoryChange{s.id, was->category, s.category});
    }
    // With no board columns there is none to assign, so a missing one is not worth a warning.
    if (config.boardColumns.isEmpty()) return out;
    for (const WorkflowStatus &s : d.statuses)
        if (liveStatus(s) && !s.boardColumnId) out.push_back(WorkflowWarningNoColumn{s.id});
    return out;
}

QString designerProblemText(const AppLocalizations &l, const WorkflowProblem &problem,
                            const std::function<std::optional<QString>(const QString &)> &statusName) {
    std::optional<QString> name;
    // `statusName` may be empty or return nothing for the id; an unreachable status then gets the
    // general text at the end.
    if (problem.statusId && statusName) name = statusName(*problem.statusId);
    if (problem.reason() == WorkflowProblemReason::unreachable && name) return l.projectDesignerUnreachable(*name);
    if (problem.issue) {
        switch (*problem.issue) {
            case WorkflowShapeIssue::workflowName:
            case WorkflowShapeIssue::statusName:
            case WorkflowShapeIssue::missingStatus:
            case WorkflowShapeIssue::duplicateMove:
                return l.projectDesignerIssue(issueName(*problem.issue));
            default:
                break;
        }
    }
    return work::workErrorText(l, problem.error);
}

}  // namespace vantery::projects
