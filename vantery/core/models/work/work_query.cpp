/*
 * Backs the work query records with hashing for list keys, reading of a resolved key from JSON,
 * and the choice of the text a reference shows.
 */
#include "vantery/core/models/work/work_query.h"

namespace vantery::work {

size_t qHash(const WorkItemsQuery &query, size_t seed) {
    size_t h = ::qHash(query.scopeId, seed) ^ qHash(query.filter);
    if (query.today) {
        // Mixed in only when set; equal queries have equal days, so they still hash alike.
        h ^= ::qHash(query.today->toJson());
    }
    return h;
}

WorkKeyTarget WorkKeyTarget::fromJson(const Json &map) {
    WorkKeyTarget t;
    t.kind = parseWorkRefKind(rowValue(map, "kind"));
    t.id = rowString(map, "id");
    t.key = rowStringOrNull(map, "key").value_or(QString());
    t.number = rowIntOrNull(map, "number");
    t.projectId = rowStringOrNull(map, "project_id");
    return t;
}

QString WorkRefTarget::currentKey() const {
    // Both are needed, since the project supplies the prefix; an item alone falls through to the
    // later sources.
    if (item && project) {
        return item->keyWith(project->key);
    }
    if (initiative && initiativePrefix) {
        return *initiativePrefix + QLatin1Char('-') + QString::number(initiative->number);
    }
    if (peek) {
        return peek->key;
    }
    return ref.text();
}

WorkRefTarget WorkRefTarget::withPeek(WorkRefPeek p) const {
    WorkRefTarget t;
    t.ref = ref;
    t.access = WorkRefAccess::joinable;
    t.peek = std::move(p);
    return t;
}

}  // namespace vantery::work
