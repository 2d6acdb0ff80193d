#pragma once

// The page repository interface, and the one that talks to the backend directly: the table
// `pages` and the procedures reorder_page, delete_page and search_pages. Every write that can
// lose someone else's work is conditional on the page's version.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/pages/domain/page_models.h"
#include "vantery/features/pages/domain/page_search.h"

namespace vantery {
class PostgrestQuery;
class SupabaseClient;
}  // namespace vantery

namespace vantery::pages {

inline constexpr int kPageSearchLimit = 20;
// Rows read per request of the page list: below the backend's row cap, so no page is cut off.
inline constexpr int kPageListRange = 1000;

class PageRepository {
public:
    virtual ~PageRepository() = default;
    virtual QCoro::Task<QList<PageSummary>> fetchSummaries(QString orgId) = 0;
    virtual QCoro::Task<std::optional<WikiPage>> fetchPage(QString id) = 0;
    virtual QCoro::Task<WikiPage> createPage(std::optional<PageContent> body, QString conversationId,
                                             std::optional<QString> parentId, qint64 position, QString title) = 0;
    virtual QCoro::Task<SaveOutcome> movePage(QString id, qint64 version, std::optional<QString> parentId,
                                              qint64 position) = 0;
    // The server's new positions by page id.
    virtual QCoro::Task<QHash<QString, qint64>> reorderPage(QString id, int index) = 0;
    virtual QCoro::Task<void> deletePage(QString id) = 0;
    virtual QCoro::Task<QList<PageSearchHit>> search(QString orgId, QString query) = 0;
};

class SupabasePageRepository : public PageRepository {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    // Without limits every request runs unbounded (the screens' own repository).
    explicit SupabasePageRepository(ClientReader client, std::optional<RequestLimits> limits = std::nullopt);

    QCoro::Task<QList<PageSummary>> fetchSummaries(QString orgId) override;
    QCoro::Task<std::optional<WikiPage>> fetchPage(QString id) override;
    QCoro::Task<WikiPage> createPage(std::optional<PageContent> body, QString conversationId,
                                     std::optional<QString> parentId, qint64 position, QString title) override;
    QCoro::Task<SaveOutcome> movePage(QString id, qint64 version, std::optional<QString> parentId,
                                      qint64 position) override;
    QCoro::Task<QHash<QString, qint64>> reorderPage(QString id, int index) override;
    QCoro::Task<void> deletePage(QString id) override;
    QCoro::Task<QList<PageSearchHit>> search(QString orgId, QString query) override;

    // The update of `fields` where the id matches and the version is `version`: saved, a newer
    // page (conflict), gone, or the "not_allowed" error when the row stayed as it was.
    virtual QCoro::Task<SaveOutcome> updateIfVersion(QString id, qint64 version, QJsonObject fields);

private:
    QCoro::Task<QJsonValue> run(std::function<void(PostgrestQuery &)> build, QString table);
    QCoro::Task<QJsonValue> procedure(QString name, QJsonObject params);
    ClientReader client_;
    std::optional<RequestLimits> limits_;
};

extern const QString kPageColumns;        // with the body
extern const QString kPageSummaryColumns;  // without

// Write refusals as page texts: 42501, the check violations by the constraint or trigger
// their message names (in the order of the table), anything else through AppException::from.
AppException mapPageWriteError(const std::exception_ptr &error);

extern const Provider<std::shared_ptr<SupabasePageRepository>> remotePageRepositoryProvider;

}  // namespace vantery::pages
