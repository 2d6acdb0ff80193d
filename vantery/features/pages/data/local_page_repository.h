#pragma once

// The organisation's pages on the device: watched reads of the pages as shown (a draft that
// needs no attention overlays its page), drafts, and saves that never wait for the server (a
// draft, the pending row and a queued savePage entry in one transaction). Creating, moving,
// reordering and deleting need the server first, then write its answer locally.

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/clock/app_clock.h"
#include "vantery/features/pages/data/page_repository.h"

namespace vantery {
class ConnectivitySignals;
}
namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db
namespace vantery::outbox {
class Outbox;
}

namespace vantery::pages {

// One watched read: its latest value, whether one came, and the failure of the last read.
class PageStoreWatch : public QObject {
    Q_OBJECT
public:
    bool hasValue() const { return hasValue_; }
    std::exception_ptr error() const { return error_; }

Q_SIGNALS:
    void changed();
    void failed();

protected:
    void announce() {
        hasValue_ = true;
        error_ = nullptr;
        Q_EMIT changed();
    }
    void fail(std::exception_ptr error) {
        error_ = std::move(error);
        Q_EMIT failed();
    }

private:
    bool hasValue_ = false;
    std::exception_ptr error_;
};

class PageListWatch final : public PageStoreWatch {
    Q_OBJECT
public:
    explicit PageListWatch(local_db::OrgDatabase &db);
    ~PageListWatch() override;
    const QList<PageSummary> &value() const { return value_; }

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    QList<PageSummary> value_;
};

class PageDraftsWatch final : public PageStoreWatch {
    Q_OBJECT
public:
    explicit PageDraftsWatch(local_db::OrgDatabase &db);
    ~PageDraftsWatch() override;
    const QList<StoredPageDraft> &value() const { return value_; }

private:
    std::unique_ptr<local_db::QueryWatch> watch_;
    QList<StoredPageDraft> value_;
};

class LocalPageRepository;

// One page as shown; fetched from the server once when its body is not stored. None: gone.
class PageWatch final : public PageStoreWatch {
    Q_OBJECT
public:
    PageWatch(local_db::OrgDatabase &db, std::shared_ptr<LocalPageRepository> store, QString id);
    ~PageWatch() override;
    const std::optional<WikiPage> &value() const { return value_; }

private:
    void onResult();
    QCoro::Task<void> fetch();
    std::unique_ptr<local_db::QueryWatch> watch_;
    std::weak_ptr<LocalPageRepository> store_;
    QString id_;
    std::optional<WikiPage> value_;
    bool emitted_ = false;
    bool fetchStarted_ = false;
    bool fetching_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct LocalPageDeps {
    std::shared_ptr<local_db::OrgDatabase> db;
    std::function<std::shared_ptr<outbox::Outbox>()> outbox;
    std::shared_ptr<PageRepository> remote;
    NowFn clock;
    std::shared_ptr<ConnectivitySignals> signals;  // may be none
};

class LocalPageRepository final : public PageRepository, public std::enable_shared_from_this<LocalPageRepository> {
public:
    explicit LocalPageRepository(LocalPageDeps deps);

    // The store's own reads.
    std::unique_ptr<PageListWatch> watchSummaries();
    std::unique_ptr<PageWatch> watchPage(const QString &id);
    std::unique_ptr<PageDraftsWatch> watchDrafts();
    QCoro::Task<std::optional<StoredPageDraft>> draft(QString id);
    // A new draft is kept for `attention` (invalid when none); an existing one keeps its own, but
    // one kept only before a save ("unsaved") takes the cause found since (a full disk).
    QCoro::Task<void> putDraft(QString id, WikiPage base, PageEdit edit,
                               PageAttention attention = PageAttention::invalid);
    QCoro::Task<void> deleteDraft(QString id);
    // Never contacts the server; `page` is the version the editor started from.
    QCoro::Task<QueuedSave> queueSave(QString id, WikiPage page, PageEdit edit, bool overwrite = false);
    QCoro::Task<void> markOpened(QString id);
    // The server's copy stored; none (and the local row deleted) when it has no such page.
    QCoro::Task<std::optional<WikiPage>> fetchFromServer(QString id);

    QCoro::Task<QList<PageSummary>> fetchSummaries(QString orgId) override;
    QCoro::Task<std::optional<WikiPage>> fetchPage(QString id) override;
    QCoro::Task<WikiPage> createPage(std::optional<PageContent> body, QString conversationId,
                                     std::optional<QString> parentId, qint64 position, QString title) override;
    QCoro::Task<SaveOutcome> movePage(QString id, qint64 version, std::optional<QString> parentId,
                                      qint64 position) override;
    QCoro::Task<QHash<QString, qint64>> reorderPage(QString id, int index) override;
    QCoro::Task<void> deletePage(QString id) override;
    QCoro::Task<QList<PageSearchHit>> search(QString orgId, QString query) override;

private:
    qint64 nowMicros() const;
    void reported(std::exception_ptr error) const;
    QCoro::Task<void> storePage(WikiPage page);
    LocalPageDeps deps_;
};

}  // namespace vantery::pages
