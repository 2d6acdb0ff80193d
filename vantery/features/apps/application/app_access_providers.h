#pragma once

// The organisation's app access requests, fetched again whenever an access system message
// ("app_access_requested", "_allowed", "_denied") reaches the device, however it arrives.
// Guests and no organisation: an empty list and no call. A failed fetch gives an empty list.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/apps/data/app_access_repository.h"

namespace vantery::local_db {
class OrgDatabase;
class QueryWatch;
}  // namespace vantery::local_db

namespace vantery::apps {

class AppAccessController final : public Controller<QList<AppAccessRequest>> {
public:
    AppAccessController(std::shared_ptr<AppAccessRepository> repository, std::shared_ptr<local_db::OrgDatabase> db, QString orgId,
                        bool guest);
    ~AppAccessController() override;
    void fetch();
    // Answers one request, then fetches the list again (also when the answer failed).
    QCoro::Task<bool> answer(bool allow, QString appId, QString conversationId);
    // The change token of the access messages: "count:latest time".
    static QString linesToken(qint64 count, std::optional<qint64> latest);

private:
    static QCoro::Task<void> run(QPointer<AppAccessController> self, int generation);
    std::shared_ptr<AppAccessRepository> _repository;
    std::shared_ptr<local_db::OrgDatabase> _db;
    QString _orgId;
    bool _guest;
    std::unique_ptr<local_db::QueryWatch> _watch;
    QString _token;
    int _generation = 0;
};

extern const Provider<std::shared_ptr<AppAccessRepository>> appAccessRepositoryProvider;
extern const Provider<std::shared_ptr<AppAccessController>> appAccessRequestsProvider;

}  // namespace vantery::apps
