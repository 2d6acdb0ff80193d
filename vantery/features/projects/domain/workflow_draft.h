#pragma once

// One workflow being edited, and the whole workflow as the backend applies it. The designer
// never edits the stored configuration: it copies a workflow into a draft, replaces the draft
// at every edit and sends the definition of the last draft in one `apply_workflow`.

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <utility>

#include "vantery/core/models/work/project_config.h"

namespace vantery::projects {

// Row maps of the wire format; keys in column order. A transition leaves out the times it
// does not have, the other two send them as null.
work::Json workflowToRow(const work::Workflow &workflow);
work::Json workflowStatusToRow(const work::WorkflowStatus &status);
work::Json workflowTransitionToRow(const work::WorkflowTransition &transition);

struct WorkflowDefinition {
    work::Workflow workflow;
    QList<work::WorkflowStatus> statuses;         // live ones first, at positions 0, 1, 2...
    QList<work::WorkflowTransition> transitions;  // by id
    QStringList typeIds;                          // item types that change to this workflow
    QMap<QString, QString> replacements;          // archived (or source) status id -> the one taking its items

    // "workflow", "statuses", "transitions", "type_ids", "replacements", in that order.
    work::Json toJson() const;
    friend bool operator==(const WorkflowDefinition &, const WorkflowDefinition &) = default;
};

// Only what a user can change counts: names trimmed, colours upper-cased, required fields
// sorted, archive times, times of rows, type ids and replacements left out.
WorkflowDefinition canonicalWorkflowDefinition(const WorkflowDefinition &definition);
bool sameWorkflowDefinition(const WorkflowDefinition &a, const WorkflowDefinition &b);

// The workflows that the project's types follow, in the order of the types, then the others by
// lower-cased name.
QList<work::Workflow> designerWorkflowOrder(const work::ProjectConfig &config);

// The colour of a new status of a category.
QString newStatusColour(work::WorkStatusCategory category);

class WorkflowDraft {
public:
    WorkflowDraft(work::Workflow workflow, QList<work::WorkflowStatus> statuses,
                  QList<work::WorkflowTransition> transitions, QMap<QString, QString> replacements = {},
                  QStringList typeIds = {});

    // The workflow must exist in the configuration.
    static WorkflowDraft fromConfig(const work::ProjectConfig &config, const QString &workflowId);

    const work::Workflow &workflow() const { return workflow_; }
    // Live statuses first, in display order, then the archived ones.
    const QList<work::WorkflowStatus> &statuses() const { return statuses_; }
    const QList<work::WorkflowTransition> &transitions() const { return transitions_; }
    const QMap<QString, QString> &replacements() const { return replacements_; }
    const QStringList &typeIds() const { return typeIds_; }

    const work::WorkflowStatus *status(const QString &id) const;
    QList<work::WorkflowStatus> active() const;
    QList<work::WorkflowStatus> archived() const;
    const work::WorkflowTransition *transition(const std::optional<QString> &from, const QString &to) const;
    WorkflowDefinition toDefinition() const;

    // The same edits over a newer stored version of the workflow: the save then carries that
    // version, which the backend checks against what it holds.
    WorkflowDraft basedOn(const work::Workflow &stored) const;
    WorkflowDraft rename(const QString &name) const;
    WorkflowDraft setRestrict(bool restrict) const;
    // The new draft and the new status's id.
    std::pair<WorkflowDraft, QString> addStatus(work::WorkStatusCategory category, const QString &name) const;
    // A blank name clears it, so the status shows its built-in name again.
    WorkflowDraft renameStatus(const QString &statusId, const QString &name) const;
    WorkflowDraft recolorStatus(const QString &statusId, const QString &colour) const;
    WorkflowDraft setCategory(const QString &statusId, work::WorkStatusCategory category) const;
    WorkflowDraft setColumn(const QString &statusId, const std::optional<QString> &columnId) const;
    WorkflowDraft setInitial(const QString &statusId) const;
    // Indices among the live statuses; the new one is clamped.
    WorkflowDraft moveStatus(int oldIndex, int newIndex) const;
    // An unsaved status (never stored) is dropped and leaves no replacement.
    WorkflowDraft archiveStatus(const QString &statusId, bool unsaved, work::WorkTime time,
                                const QString &replacementId) const;
    WorkflowDraft restoreStatus(const QString &statusId) const;
    WorkflowDraft setTransition(const std::optional<QString> &from, const QString &to, bool adminsOnly = false,
                                QStringList requiredFields = {}) const;
    WorkflowDraft removeTransition(const std::optional<QString> &from, const QString &to) const;
    // A plain transition for every move between two live statuses that has none of its own.
    WorkflowDraft allowEveryMove() const;
    // A new workflow copying this one's live statuses and their moves for one item type.
    WorkflowDraft separateCopy(const QString &name, const QString &typeId) const;

    friend bool operator==(const WorkflowDraft &, const WorkflowDraft &) = default;

private:
    WorkflowDraft with(std::optional<work::Workflow> workflow, std::optional<QList<work::WorkflowStatus>> statuses,
                       std::optional<QList<work::WorkflowTransition>> transitions,
                       std::optional<QMap<QString, QString>> replacements) const;
    template <class F>
    WorkflowDraft mapStatus(const QString &statusId, F change) const;

    work::Workflow workflow_;
    QList<work::WorkflowStatus> statuses_;
    QList<work::WorkflowTransition> transitions_;
    QMap<QString, QString> replacements_;
    QStringList typeIds_;
};

}  // namespace vantery::projects
