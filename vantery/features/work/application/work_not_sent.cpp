/*
 * Turns failed outbox rows into a live list and words each one for the user. The controller
 * watches the outbox table, decodes its rows and publishes them only when a seq or error code
 * moved. The actions find the current organisation's queue at each call and hand it the entry's
 * seq. The text functions keep no state: one picks a sentence by operation, asking for the changed
 * field names of a patch, and the other turns the error code into a reason. Both accept a null
 * config and then go without custom field names.
 */
#include "vantery/features/work/application/work_not_sent.h"

#include "vantery/core/local_db/access/generated_database.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

using outbox::OutboxEntry;
using outbox::OutboxOp;

bool sameWorkNotSentEntries(const WorkNotSentEntries &a, const WorkNotSentEntries &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].seq != b[i].seq || a[i].errorCode != b[i].errorCode) return false;
    }
    return true;
}

// No query will ever answer here, so the empty list counts as loaded from the start.
WorkNotSentController::WorkNotSentController() : _loaded(true) {}

WorkNotSentController::WorkNotSentController(std::shared_ptr<local_db::GeneratedDatabase> db) : _db(std::move(db)) {
    _watch = _db->watch(QStringLiteral("SELECT * FROM outbox WHERE state = 'failed' AND entity_table = 'work_items' "
                                       "AND op IN ('createWorkItem', 'patchWorkItem', 'saveWorkItemDescription', "
                                       "'setWorkItemWatch') ORDER BY seq ASC"),
                        {}, {QStringLiteral("outbox")});
    QObject::connect(_watch.get(), &local_db::QueryWatch::resultChanged, this, [this] { onResult(); });
    // Takes a result that was there before the connection; later ones arrive by the signal.
    if (_watch->hasResult()) onResult();
}

// Defined here because the header only forward-declares QueryWatch, and the unique_ptr needs the
// full type to delete it.
WorkNotSentController::~WorkNotSentController() = default;

void WorkNotSentController::onResult() {
    const local_db::$OutboxEntriesTable table;
    // Rows of operations this version does not know are left out by the reader.
    WorkNotSentEntries next = outbox::outboxEntriesOf(table.mapAll(_watch->result()));
    // The first result must pass even when it is empty: it equals the initial state, and returning
    // here would leave loaded() false. Later, entries in state() may carry an older payload or
    // attempt count than the table.
    if (_loaded && sameWorkNotSentEntries(state(), next)) return;
    _loaded = true;
    setState(std::move(next));
}

QSet<QString> WorkNotSentController::itemIds() const {
    QSet<QString> ids;
    for (const OutboxEntry &e : state()) ids.insert(e.entityId);
    return ids;
}

WorkNotSentEntries WorkNotSentController::entriesOf(const QString &itemId) const {
    WorkNotSentEntries out;
    for (const OutboxEntry &e : state()) {
        if (e.entityId == itemId) out.push_back(e);
    }
    return out;
}

// Reads the organisation at each call, so actions held across a switch reach the queue of the one
// now current. Null means there is nothing to act on, and callers must check.
std::shared_ptr<outbox::Outbox> WorkNotSentActions::outbox() const {
    if (!_container) return nullptr;
    const std::optional<QString> orgId = _container->read(currentOrgIdProvider);
    if (!orgId) return nullptr;
    return _container->read(outbox::outboxProvider(*orgId));
}

QCoro::Task<void> WorkNotSentActions::retry(OutboxEntry entry) {
    // Kept in the coroutine's frame, so the queue stays alive across the await.
    std::shared_ptr<outbox::Outbox> queue = outbox();
    if (!queue) co_return;
    auto retrying = queue->retry(entry.seq);
    co_await std::move(retrying);
}

QCoro::Task<void> WorkNotSentActions::discard(OutboxEntry entry) {
    std::shared_ptr<outbox::Outbox> queue = outbox();
    if (!queue) co_return;
    auto discarding = queue->discard(entry.seq);
    co_await std::move(discarding);
}

const Provider<std::shared_ptr<WorkNotSentController>> workNotSentProvider(
    QStringLiteral("workNotSentProvider"), [](Ref &ref) {
        const std::optional<QString> orgId = ref.watch(currentOrgIdProvider);
        if (!orgId) return std::make_shared<WorkNotSentController>();
        std::shared_ptr<local_db::OrgDatabase> db = ref.watch(local_db::orgDbProvider(*orgId));
        if (!db) return std::make_shared<WorkNotSentController>();
        return std::make_shared<WorkNotSentController>(std::move(db));
    });

// The actions keep a bare pointer to the container and must not be used after it is gone.
const Provider<std::shared_ptr<WorkNotSentActions>> workNotSentActionsProvider(
    QStringLiteral("workNotSentActionsProvider"),
    [](Ref &ref) { return std::make_shared<WorkNotSentActions>(&ref.container()); });

namespace {

// How a custom value compares: a text as itself, a missing value as "null", anything else
// as its JSON.
QString valueText(const Json *value) {
    // By this rule the number 3 equals the text "3", and a field set to null equals one that was
    // never there.
    if (!value || value->is_null()) return QStringLiteral("null");
    if (value->is_string()) return QString::fromStdString(value->get<std::string>());
    return QString::fromStdString(value->dump());
}

// Null for an absent key or a map that is no object; a key holding JSON null still gives a
// pointer. The result points into `map` and must not outlive it.
const Json *memberOf(const Json &map, const std::string &key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

}  // namespace

QStringList workPatchFieldNames(const AppLocalizations &l10n, const OutboxEntry &entry, const ProjectConfig *config) {
    const std::pair<const char *, QString> common[] = {
        {"title", l10n.workCommonFieldTitle()},
        {"status_id", l10n.workCommonFieldStatus()},
        {"assignee_id", l10n.workCommonFieldAssignee()},
        {"priority", l10n.workCommonFieldPriority()},
        {"due_date", l10n.workCommonFieldDueDate()},
        {"start_date", l10n.planningStartDate()},  // the one "Start date" text of the table
        {"estimate", l10n.workCommonFieldEstimate()},
        {"parent_id", l10n.workCommonFieldParent()},
        {"initiative_id", l10n.workCommonFieldInitiative()},
        {"sprint_id", l10n.workCommonFieldSprint()},
        {"fix_release_id", l10n.workCommonFieldFixVersion()},
        {"label_ids", l10n.workCommonFieldLabels()},
        {"needs", l10n.workCommonFieldNeeds()},
    };
    QStringList names;
    const Json &payload = entry.payload;
    for (const auto &[key, name] : common) {
        // Presence is enough, with no look at the base: {"status_id":null} names Status, since
        // clearing a field is a change too.
        if (memberOf(payload, key)) names.append(name);
    }
    const Json *custom = memberOf(payload, "custom");
    if (!custom || !custom->is_object()) return names;
    static const Json kEmpty = Json::object();
    const Json *baseCustom = entry.base ? memberOf(*entry.base, "custom") : nullptr;
    // A missing base, or one whose "custom" is no object, counts as empty, so each non-null custom
    // value of the payload is then a change.
    const Json &before = baseCustom && baseCustom->is_object() ? *baseCustom : kEmpty;
    std::vector<std::string> ids;
    for (auto it = custom->begin(); it != custom->end(); ++it) ids.push_back(it.key());
    // Keys found only in the base are fields the patch removed. With payload {"f-team":"a"} and
    // base {"f-team":"a","f-size":2}, f-size compares "null" with "2" and is listed, while f-team
    // is equal and skipped.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (std::find(ids.begin(), ids.end(), it.key()) == ids.end()) ids.push_back(it.key());
    }
    for (const std::string &id : ids) {
        if (valueText(memberOf(*custom, id)) == valueText(memberOf(before, id))) continue;
        if (!config) continue;
        if (const CustomFieldDef *field = config->field(QString::fromStdString(id))) names.append(field->name);
    }
    return names;
}

QString workNotSentWhat(const AppFormats &formats, const OutboxEntry &entry, const ProjectConfig *config) {
    const AppLocalizations &l10n = formats.l10n();
    switch (entry.op) {
        case OutboxOp::createWorkItem:
            return l10n.workOutboxCreateNotSent();
        case OutboxOp::saveWorkItemDescription:
            return l10n.workOutboxDescriptionNotSent();
        case OutboxOp::setWorkItemWatch: {
            const Json *watching = memberOf(entry.payload, "watching");
            // Only an explicit false reads as unwatching; a missing or non-boolean value gets the
            // watch sentence.
            const bool unwatch = watching && watching->is_boolean() && !watching->get<bool>();
            return unwatch ? l10n.workOutboxUnwatchNotSent() : l10n.workOutboxWatchNotSent();
        }
        case OutboxOp::patchWorkItem: {
            const QStringList names = workPatchFieldNames(l10n, entry, config);
            // No names, as for a payload of {"rank":"a0"} or a custom change without config, leads
            // to the general sentence at the end.
            if (!names.isEmpty()) return l10n.workOutboxPatchNotSent(formats.list(names));
            break;
        }
        default:
            break;
    }
    return l10n.workOutboxChangeNotSent();
}

QString workNotSentReason(const AppLocalizations &l10n, const std::optional<QString> &code,
                          const ProjectConfig *config) {
    // Work errors come first because they can name fields through the config. A code that does not
    // parse as one falls through to the generic refusals.
    if (const std::optional<WorkError> error = WorkError::parse(code)) {
        return workErrorText(l10n, *error, [config](const QString &id) -> std::optional<QString> {
            if (!config) return std::nullopt;
            if (const CustomFieldDef *field = config->field(id)) return field->name;
            return std::nullopt;
        });
    }
    // A missing code becomes an empty text, matches none of the comparisons and ends at the last
    // sentence.
    const QString c = code.value_or(QString());
    if (c == QLatin1String("forbidden")) return l10n.workOutboxReasonForbidden();
    if (c == QLatin1String("conflict")) return l10n.workOutboxReasonConflict();
    if (c == QLatin1String("not_found")) return l10n.workErrorItemNotFound();
    if (c == QLatin1String("invalid")) return l10n.workItemErrorInvalid();
    return l10n.workOutboxReasonRefused();
}

}  // namespace vantery::work
