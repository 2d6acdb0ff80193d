#include "vantery/core/models/work/project_config.h"

namespace vantery::work {

namespace {

template <typename T>
const T *firstWithId(const QList<T> &list, const QString &id) {
    for (const T &e : list) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

}  // namespace

const WorkflowStatus *ProjectConfig::status(const QString &id) const { return firstWithId(statuses, id); }
const WorkItemType *ProjectConfig::type(const QString &id) const { return firstWithId(types, id); }
const CustomFieldDef *ProjectConfig::field(const QString &id) const { return firstWithId(fields, id); }
const Workflow *ProjectConfig::workflow(const QString &id) const { return firstWithId(workflows, id); }

std::optional<QString> ProjectConfig::workflowForType(const QString &typeId) const {
    for (const ProjectType &pt : projectTypes) {
        if (pt.typeId == typeId) {
            return pt.workflowId;
        }
    }
    return std::nullopt;
}

const WorkflowStatus *ProjectConfig::initialStatus(const QString &workflowId) const {
    for (const WorkflowStatus &s : statuses) {
        if (s.workflowId == workflowId && s.isInitial && !s.archivedAt) {
            return &s;
        }
    }
    return nullptr;
}

const WorkflowStatus *ProjectConfig::initialStatusForType(const QString &typeId) const {
    const auto workflowId = workflowForType(typeId);
    return workflowId ? initialStatus(*workflowId) : nullptr;
}

QList<WorkflowStatus> ProjectConfig::statusesOf(const QString &workflowId, bool includeArchived) const {
    QList<WorkflowStatus> out;
    for (const WorkflowStatus &s : statuses) {
        if (s.workflowId == workflowId && (includeArchived || !s.archivedAt)) {
            out.push_back(s);
        }
    }
    return out;
}

QList<WorkflowTransition> ProjectConfig::transitionsOf(const QString &workflowId) const {
    QList<WorkflowTransition> out;
    for (const WorkflowTransition &t : transitions) {
        if (t.workflowId == workflowId) {
            out.push_back(t);
        }
    }
    return out;
}

QList<CustomFieldDef> ProjectConfig::fieldsFor(const std::optional<QString> &typeId) const {
    QList<CustomFieldDef> out;
    for (const CustomFieldDef &f : fields) {
        if (f.archivedAt) {
            continue;
        }
        if (!typeId || !f.typeIds || f.typeIds->isEmpty() || f.typeIds->contains(*typeId)) {
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace vantery::work
