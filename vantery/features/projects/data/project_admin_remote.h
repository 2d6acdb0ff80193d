#pragma once

// Every change of a project's configuration goes online through this remote: turning a
// channel's project on, off and back on, its key, settings, workflow, board columns, custom
// fields, labels, item types and project admins. Nothing is written to the local database
// here; the changed rows reach it through sync.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <stdexcept>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/projects/domain/workflow_draft.h"

namespace vantery {
class SupabaseClient;
class PostgrestQuery;
}  // namespace vantery

namespace vantery::projects {

// A change map with a column the operation does not allow; raised before any request.
class ProjectAdminArgumentError : public std::invalid_argument {
public:
    ProjectAdminArgumentError(QString name, QString invalidValue, QString message);
    QString name;
    QString invalidValue;
    QString message;
};

class ProjectAdminRemote {
public:
    virtual ~ProjectAdminRemote() = default;
    // The new project's id.
    virtual QCoro::Task<QString> enable(QString channelId, QString key, QString templateKey) = 0;
    virtual QCoro::Task<void> archive(QString projectId) = 0;
    virtual QCoro::Task<void> restore(QString projectId) = 0;
    virtual QCoro::Task<void> applyWorkflow(QString projectId, WorkflowDefinition definition) = 0;
    virtual QCoro::Task<bool> keyAvailable(QString orgId, QString key) = 0;
    virtual QCoro::Task<void> renameKey(QString projectId, QString newKey) = 0;
    virtual QCoro::Task<void> renameInitiativePrefix(QString orgId, QString newPrefix) = 0;
    // Settings columns only; keys in the order given.
    virtual QCoro::Task<void> updateSettings(QString projectId, QList<QPair<QString, QJsonValue>> changes) = 0;
    // `baseIds`: the columns the screen showed; only those may be deleted, so a column another
    // admin added meanwhile survives.
    virtual QCoro::Task<void> saveColumns(QString projectId, QList<work::BoardColumn> columns, QSet<QString> baseIds) = 0;
    virtual QCoro::Task<work::CustomFieldDef> saveField(work::CustomFieldDef field) = 0;
    virtual QCoro::Task<void> archiveField(QString fieldId) = 0;
    virtual QCoro::Task<work::Label> saveLabel(work::Label label) = 0;
    virtual QCoro::Task<void> deleteLabel(QString labelId) = 0;
    // `baseTypeIds`: the type rows the screen showed; only those may be deleted.
    virtual QCoro::Task<void> setProjectTypes(QString projectId, QList<work::ProjectType> types,
                                              QSet<QString> baseTypeIds) = 0;
    virtual QCoro::Task<work::WorkItemType> createType(QString orgId, QString name, QString icon,
                                                       std::optional<QString> color, work::WorkItemLevel level) = 0;
    virtual QCoro::Task<void> updateType(QString typeId, QList<QPair<QString, QJsonValue>> changes) = 0;
    virtual QCoro::Task<void> addAdmin(QString projectId, QString userId) = 0;
    virtual QCoro::Task<void> removeAdmin(QString projectId, QString userId) = 0;
};

class SupabaseProjectAdminRemote final : public ProjectAdminRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    using OfflineReader = std::function<bool()>;
    using NowFn = std::function<QDateTime()>;
    SupabaseProjectAdminRemote(ClientReader client, OfflineReader offline, NowFn now, RequestLimits limits);

    QCoro::Task<QString> enable(QString channelId, QString key, QString templateKey) override;
    QCoro::Task<void> archive(QString projectId) override;
    QCoro::Task<void> restore(QString projectId) override;
    QCoro::Task<void> applyWorkflow(QString projectId, WorkflowDefinition definition) override;
    QCoro::Task<bool> keyAvailable(QString orgId, QString key) override;
    QCoro::Task<void> renameKey(QString projectId, QString newKey) override;
    QCoro::Task<void> renameInitiativePrefix(QString orgId, QString newPrefix) override;
    QCoro::Task<void> updateSettings(QString projectId, QList<QPair<QString, QJsonValue>> changes) override;
    QCoro::Task<void> saveColumns(QString projectId, QList<work::BoardColumn> columns, QSet<QString> baseIds) override;
    QCoro::Task<work::CustomFieldDef> saveField(work::CustomFieldDef field) override;
    QCoro::Task<void> archiveField(QString fieldId) override;
    QCoro::Task<work::Label> saveLabel(work::Label label) override;
    QCoro::Task<void> deleteLabel(QString labelId) override;
    QCoro::Task<void> setProjectTypes(QString projectId, QList<work::ProjectType> types,
                                      QSet<QString> baseTypeIds) override;
    QCoro::Task<work::WorkItemType> createType(QString orgId, QString name, QString icon, std::optional<QString> color,
                                               work::WorkItemLevel level) override;
    QCoro::Task<void> updateType(QString typeId, QList<QPair<QString, QJsonValue>> changes) override;
    QCoro::Task<void> addAdmin(QString projectId, QString userId) override;
    QCoro::Task<void> removeAdmin(QString projectId, QString userId) override;

    // The project id in an enable answer: a text, {"id": text}, or a list whose first element
    // is one of these. Throws a format error otherwise.
    static QString idOf(const QJsonValue &answer);

private:
    using Build = std::function<void(PostgrestQuery &)>;
    void checkOnline() const;
    QCoro::Task<QJsonValue> rpc(QString name, QByteArray params) const;
    QCoro::Task<QJsonValue> table(QString name, Build build) const;
    QCoro::Task<QJsonObject> updateOne(QString table, QString id, QJsonObject values) const;

    ClientReader client_;
    OfflineReader offline_;
    NowFn now_;
    RequestLimits limits_;
};

extern const Provider<std::shared_ptr<ProjectAdminRemote>> projectAdminRemoteProvider;

}  // namespace vantery::projects
