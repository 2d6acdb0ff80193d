#pragma once

// The work changes the server refused for good: their outbox entries stay failed until the
// user sends them again or drops them. One live list per organisation, the two sentences
// each entry reads as, and the actions on it.

#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/core/models/work/project_config.h"

namespace vantery {
class AppFormats;
class AppLocalizations;
class ProviderContainer;
}  // namespace vantery

namespace vantery::local_db {
class GeneratedDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::work {

using WorkNotSentEntries = std::vector<outbox::OutboxEntry>;

// Same length and, position by position, the same seq and error code: the list only moves on
// when the refused set or a refusal's reason changed, not on attempts or payload.
bool sameWorkNotSentEntries(const WorkNotSentEntries &a, const WorkNotSentEntries &b);

// The failed entries of the four work item operations, oldest first, re-read at every change
// of the outbox. Without a database: one empty, loaded list.
class WorkNotSentController final : public Controller<WorkNotSentEntries> {
public:
    WorkNotSentController();
    explicit WorkNotSentController(std::shared_ptr<local_db::GeneratedDatabase> db);
    ~WorkNotSentController() override;
    bool loaded() const { return _loaded; }
    // The items that have at least one refused change.
    QSet<QString> itemIds() const;
    // The refused changes of one item, in seq order.
    WorkNotSentEntries entriesOf(const QString &itemId) const;

private:
    void onResult();
    std::shared_ptr<local_db::GeneratedDatabase> _db;
    std::unique_ptr<local_db::QueryWatch> _watch;
    bool _loaded = false;
};

// Retry puts an entry back in the queue; discard drops it and undoes its local change. Both do
// nothing without a current organisation.
class WorkNotSentActions {
public:
    explicit WorkNotSentActions(ProviderContainer *container) : _container(container) {}
    QCoro::Task<void> retry(outbox::OutboxEntry entry);
    QCoro::Task<void> discard(outbox::OutboxEntry entry);

private:
    std::shared_ptr<outbox::Outbox> outbox() const;
    ProviderContainer *_container;
};

extern const Provider<std::shared_ptr<WorkNotSentController>> workNotSentProvider;
extern const Provider<std::shared_ptr<WorkNotSentActions>> workNotSentActionsProvider;

// The names of the fields a refused patch changed: the common fields the payload holds, in a
// fixed order, then the custom fields whose value differs from the base (known fields only).
QStringList workPatchFieldNames(const AppLocalizations &l10n, const outbox::OutboxEntry &entry,
                                const ProjectConfig *config);
// What was not sent ("Your change to Title and Priority wasn't sent.").
QString workNotSentWhat(const AppFormats &formats, const outbox::OutboxEntry &entry, const ProjectConfig *config);
// Why: a work error's own text, one of the generic refusals, else "The server didn't accept this change.".
QString workNotSentReason(const AppLocalizations &l10n, const std::optional<QString> &code,
                          const ProjectConfig *config);

}  // namespace vantery::work
