#pragma once

// The work area as the app composes it: the current organisation's work item repository and
// feedback host repository, the filter compiler, and one view state per work view.

#include <memory>

#include "vantery/core/models/work/work_view.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/data/feedback_host_repository.h"
#include "vantery/features/work/data/git_refs.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_key_suggestions.h"
#include "vantery/features/work/data/work_search.h"

namespace vantery {
class ProviderContainer;
}

namespace vantery::work {

inline QString providerKeyString(const WorkViewKey &key) { return key.toString(); }

// The state of one work view; readers watch it, the view bar and filter editor change it.
class WorkViewController : public Controller<WorkViewState> {
public:
    explicit WorkViewController(WorkViewKey key) : Controller(WorkViewState::initial(key)), key_(std::move(key)) {}
    const WorkViewKey &key() const { return key_; }

    void setFilter(WorkFilter filter);
    void setText(const QString &text);
    void setSort(WorkSort sort);
    void setGroupBy(std::optional<QString> groupBy);
    void setSwimlane(std::optional<QString> swimlane);
    void setColumns(QStringList columns);
    void setKind(WorkViewKind kind);
    void apply(const SavedWorkView &saved);
    void savedAs(const QString &id);
    void unlinkSavedView();
    void reset();
    // What the view bar's search holds as typed, applied or not yet: a bar made again (a width
    // change) starts with it. None once what is applied comes from elsewhere.
    const std::optional<QString> &typedText() const { return typed_; }
    void setTypedText(std::optional<QString> text) { typed_ = std::move(text); }

private:
    void replace(WorkViewState next);
    WorkViewKey key_;
    std::optional<QString> typed_;
};

// While no organisation is current, a repository that reads nothing and refuses every write.
extern const Provider<std::shared_ptr<WorkItemRepository>> workItemRepositoryProvider;
// The organisation's work search (device hits first, then the server's merged in); while no
// organisation is current, one that answers every text with one empty, complete result.
extern const Provider<std::shared_ptr<LocalWorkSearchRepository>> workSearchRepositoryProvider;
// Without an organisation, or for a guest, a repository that watches nothing and refuses to stop reports.
extern const Provider<std::shared_ptr<FeedbackHostRepository>> feedbackHostRepositoryProvider;
// The git host's references of items, read online; none without an organisation or for a guest.
extern const Provider<std::shared_ptr<GitRepository>> gitRepositoryProvider;

// The keys offered for a key or "#" query typed in a conversation (its project or none): none
// without an organisation; the server's search while online, the device's when offline or when
// the server needs a connection; other failures reach the caller.
QCoro::Task<WorkKeySuggestions> suggestWorkKeys(ProviderContainer *container, WorkKeyQuery query,
                                                std::optional<QString> projectId);

// One item's feedback record as it stands on the device: loaded once the first read answered,
// with the read's failure instead of a value when it failed.
class FeedbackItemController : public Controller<std::optional<FeedbackItem>> {
public:
    explicit FeedbackItemController(std::unique_ptr<FeedbackItemWatch> watch);
    bool loaded() const { return loaded_; }
    std::exception_ptr error() const { return watch_->error(); }

private:
    std::unique_ptr<FeedbackItemWatch> watch_;
    bool loaded_ = false;
};

// Whether the organisation has any feedback item on the device.
class FeedbackAnyController : public Controller<bool> {
public:
    explicit FeedbackAnyController(std::unique_ptr<AnyFeedbackWatch> watch);
    bool loaded() const { return loaded_; }
    std::exception_ptr error() const { return watch_->error(); }

private:
    std::unique_ptr<AnyFeedbackWatch> watch_;
    bool loaded_ = false;
};

extern const ProviderFamily<std::shared_ptr<FeedbackItemController>, QString> feedbackItemProvider;
extern const Provider<std::shared_ptr<FeedbackAnyController>> hasFeedbackItemsProvider;
// Lives as long as the container and returns to its initial state when the signed-in user changes.
extern const ProviderFamily<std::shared_ptr<WorkViewController>, WorkViewKey> workViewStateProvider;

}  // namespace vantery::work
