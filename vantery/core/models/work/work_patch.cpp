/*
 * Builds the JSON map of changed columns behind the typed setters. Nearly all of them convert
 * their argument to its wire form and pass through `set`, which returns the patch for chaining;
 * custom values go into a nested object instead. A column that was never set is missing from the
 * map, whereas a cleared one is present as null.
 */
#include "vantery/core/models/work/work_patch.h"

namespace vantery::work {

namespace {

Json textOrNull(const std::optional<QString> &text) { return text ? Json(text->toStdString()) : Json(); }

// An empty list gives an empty array, not null, so clearing all labels still sends a list.
Json texts(const QStringList &list) {
    Json out = Json::array();
    for (const QString &t : list) {
        out.push_back(t.toStdString());
    }
    return out;
}

}  // namespace

WorkPatch &WorkPatch::set(const char *key, Json value) {
    // Assigning to a key already present replaces the value and leaves the key at its first
    // position.
    fields_[key] = std::move(value);
    return *this;
}

WorkPatch &WorkPatch::title(const QString &title) { return set("title", title.toStdString()); }
WorkPatch &WorkPatch::status(const QString &statusId) { return set("status_id", statusId.toStdString()); }
WorkPatch &WorkPatch::priority(WorkPriority priority) { return set("priority", wireName(priority).toStdString()); }
WorkPatch &WorkPatch::assignee(const std::optional<QString> &userId) { return set("assignee_id", textOrNull(userId)); }
WorkPatch &WorkPatch::agentAssignee(const std::optional<QString> &appId) {
    return set("assignee_agent_app_id", textOrNull(appId));
}
WorkPatch &WorkPatch::parent(const std::optional<QString> &itemId) { return set("parent_id", textOrNull(itemId)); }
WorkPatch &WorkPatch::initiative(const std::optional<QString> &initiativeId) {
    return set("initiative_id", textOrNull(initiativeId));
}
WorkPatch &WorkPatch::startDate(const std::optional<WorkDate> &date) {
    return set("start_date", date ? Json(date->toJson().toStdString()) : Json());
}
WorkPatch &WorkPatch::dueDate(const std::optional<WorkDate> &date) {
    return set("due_date", date ? Json(date->toJson().toStdString()) : Json());
}
WorkPatch &WorkPatch::estimate(const std::optional<double> &estimate) {
    return set("estimate", estimate ? writeNumber(*estimate) : Json());
}
WorkPatch &WorkPatch::sprint(const std::optional<QString> &sprintId) { return set("sprint_id", textOrNull(sprintId)); }
WorkPatch &WorkPatch::fixRelease(const std::optional<QString> &releaseId) {
    return set("fix_release_id", textOrNull(releaseId));
}
WorkPatch &WorkPatch::labels(const QStringList &labelIds) { return set("label_ids", texts(labelIds)); }
WorkPatch &WorkPatch::needs(const QStringList &needs) { return set("needs", texts(needs)); }

WorkPatch &WorkPatch::custom(const QString &fieldId, const Json &value) {
    // The nested object is created once and then reused; replacing it on each call would lose the
    // fields set before.
    if (!fields_.contains("custom") || !fields_["custom"].is_object()) {
        fields_["custom"] = Json::object();
    }
    // Only a value that is itself a float is normalised, so 4.0 is stored as 4; floats inside an
    // array or object stay as they are.
    fields_["custom"][fieldId.toStdString()] = value.is_number_float() ? writeNumber(value.get<double>()) : value;
    return *this;
}

}  // namespace vantery::work
