#pragma once

// The page area as the app composes it: the repositories of the current organisation, the
// controllers of the tree, of one page and of the drafts, the small screen states, access per
// channel and page search (the device's hits first, then the server's).

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/data/local_page_repository.h"
#include "vantery/features/pages/domain/page_access.h"
#include "vantery/features/pages/domain/page_save_state.h"
#include "vantery/features/pages/domain/page_tree.h"

namespace vantery::pages {

class LocalPageSearch;

extern const Provider<std::shared_ptr<LocalPageRepository>> localPageRepositoryProvider;
extern const Provider<std::shared_ptr<PageRepository>> pageRepositoryProvider;

class PageTreeController final : public Controller<AsyncValue<PageForest>> {
    Q_OBJECT
public:
    using RepositoryReader = std::function<std::shared_ptr<PageRepository>()>;
    // Without a store (no organisation or no user) the state is an empty forest.
    PageTreeController(std::shared_ptr<LocalPageRepository> store, RepositoryReader repository,
                       std::optional<QString> orgId);
    ~PageTreeController() override;

    QCoro::Task<void> reload();
    // `index` among the siblings without the page; clamped. Optimistic, reloaded on failure.
    QCoro::Task<void> reorder(QString id, int index);
    QCoro::Task<void> moveBy(QString id, int delta);
    // Checks the title, puts the page last among its new siblings.
    QCoro::Task<WikiPage> create(QString conversationId, QString title, std::optional<PageContent> content = {},
                                 std::optional<QString> parentId = {});
    // An older version than the one shown is ignored.
    void upsert(const PageSummary &summary);
    void applyPositions(const QHash<QString, qint64> &positions);
    // Titles a full disk keeps read as kept (through `writes`, when set) until stored.
    void setDiskFullWrites(std::shared_ptr<local_db::DiskFullWrites> writes) { diskFull_ = std::move(writes); }

private:
    PageForest forestOf(QList<PageSummary> list) const;
    std::unique_ptr<PageListWatch> watch_;
    RepositoryReader repository_;
    std::optional<QString> orgId_;
    std::shared_ptr<local_db::DiskFullWrites> diskFull_;
};

class WikiPageController final : public Controller<AsyncValue<std::optional<WikiPage>>> {
    Q_OBJECT
public:
    using TreeReader = std::function<std::shared_ptr<PageTreeController>()>;
    WikiPageController(QString id, std::shared_ptr<LocalPageRepository> store,
                       PageTreeController::RepositoryReader repository, TreeReader tree);
    ~WikiPageController() override;

    // Never waits for the server. A save a full disk refused is kept and tried again (through
    // `writes`, when set) until stored, and the failure still goes to the caller.
    QCoro::Task<PageSaveResult> save(WikiPage page, PageEdit edit, bool overwrite = false);
    // `later` gives the store the kept save's later tries write to, read anew each time (this
    // one is closed once its session ends); without it they use this one. `owner`: the account
    // and organisation this controller was made for; its saves are theirs, and refused once
    // another is on screen.
    using StoreReader = std::function<std::shared_ptr<LocalPageRepository>()>;
    void setDiskFullWrites(std::shared_ptr<local_db::DiskFullWrites> writes, StoreReader later = {},
                           std::optional<local_db::KeptOwner> owner = std::nullopt) {
        diskFull_ = std::move(writes);
        later_ = std::move(later);
        owner_ = std::move(owner);
    }
    // Whether the account and organisation it was made for are the ones on screen: a screen that
    // outlived its session writes nothing, and keeps nothing, for the next one.
    bool onScreen() const { return !diskFull_ || diskFull_->onScreen(owner_); }
    QCoro::Task<PageSaveResult> rename(QString title);
    QCoro::Task<void> remove();
    // At most three tries against newer versions.
    QCoro::Task<void> move(std::optional<QString> parentId);

private:
    void accept(const WikiPage &page);
    // The stored page with the edit a full disk keeps of it, while it is kept.
    std::optional<WikiPage> withKept(std::optional<WikiPage> page) const;
    QString id_;
    std::shared_ptr<LocalPageRepository> store_;
    std::unique_ptr<PageWatch> watch_;
    PageTreeController::RepositoryReader repository_;
    TreeReader tree_;
    std::shared_ptr<local_db::DiskFullWrites> diskFull_;
    StoreReader later_;
    std::optional<local_db::KeptOwner> owner_;
};

class PageDrafts final : public Controller<QMap<QString, PageDraft>> {
    Q_OBJECT
public:
    explicit PageDrafts(std::shared_ptr<LocalPageRepository> store);
    ~PageDrafts() override;
    void put(const QString &pageId, const PageDraft &draft);
    void drop(const QString &pageId);
    // Ends once every draft write begun so far has reached the store (a quit waits for it).
    QCoro::Task<void> written();

Q_SIGNALS:
    void writesSettled();

private:
    void track(QCoro::Task<void> write);
    std::shared_ptr<LocalPageRepository> store_;
    std::unique_ptr<PageDraftsWatch> watch_;
    int writing_ = 0;
};

// The hooks of the page being edited, for leaving and quitting.
struct PageEditGuard {
    QString pageId;
    std::function<QCoro::Task<PageSaveState>()> flushForLeave;  // the save state reached
    std::function<QCoro::Task<PageSaveState>()> flushForQuit;
    std::function<void()> discard;
};

class PageEditGuards final : public Controller<std::optional<PageEditGuard>> {
    Q_OBJECT
public:
    void set(PageEditGuard guard) { setState(std::move(guard)); }
    // Only the guard of that page.
    void clear(const QString &pageId);
};

class PageTreeExpansion final : public Controller<QSet<QString>> {
    Q_OBJECT
public:
    void set(QSet<QString> ids) { setState(std::move(ids)); }
    void expandAll(const QSet<QString> &ids);
};

class PageChannelFilter final : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    void set(std::optional<QString> id) { setState(std::move(id)); }
};

class PageSearchQuery final : public Controller<std::optional<QString>> {
    Q_OBJECT
public:
    void set(std::optional<QString> text) { setState(std::move(text)); }
    // What the search field holds as typed, searched for or not yet: a pane made again (a width
    // change) starts with it.
    const std::optional<QString> &typed() const { return typed_; }
    void setTyped(std::optional<QString> text) { typed_ = std::move(text); }

private:
    std::optional<QString> typed_;
};

// device: the device's hits, the server's may follow; server: merged with the server's;
// deviceOnly: the device's alone, offline or after the server failed.
enum class PageSearchStage { device, server, deviceOnly };
struct PageSearchResults {
    PageSearchStage stage = PageSearchStage::device;
    QList<PageSearchHit> hits;
};

// The device's hits first, then the merged list (the device's alone offline or after a
// server error). A query without a letter or digit: one empty list, no search.
class PageSearchController final : public Controller<PageSearchResults> {
    Q_OBJECT
public:
    PageSearchController(QString query, std::optional<QString> orgId, std::shared_ptr<LocalPageSearch> device,
                         std::shared_ptr<PageRepository> server, bool offline);
    ~PageSearchController() override;

private:
    QCoro::Task<void> run(QString query, QString orgId, bool offline);
    std::shared_ptr<LocalPageSearch> device_;
    std::shared_ptr<PageRepository> server_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

extern const Provider<std::shared_ptr<PageTreeController>> pageTreeProvider;
extern const ProviderFamily<std::shared_ptr<WikiPageController>, QString> wikiPageProvider;
extern const Provider<std::shared_ptr<PageDrafts>> pageDraftsProvider;
extern const Provider<std::shared_ptr<PageEditGuards>> pageEditGuardProvider;
extern const Provider<std::shared_ptr<PageTreeExpansion>> pageTreeExpansionProvider;
extern const Provider<std::shared_ptr<PageChannelFilter>> pageChannelFilterProvider;
extern const Provider<std::shared_ptr<PageSearchQuery>> pageSearchQueryProvider;

// The user's member channels; none while the conversation list has no value.
extern const Provider<std::optional<std::vector<conversations::Conversation>>> pageChannelsProvider;
extern const ProviderFamily<PageAccess, QString> pageAccessProvider;
extern const Provider<bool> pageNeedsConnectionProvider;
extern const ProviderFamily<std::shared_ptr<PageSearchController>, QString> pageSearchResultsProvider;

}  // namespace vantery::pages
