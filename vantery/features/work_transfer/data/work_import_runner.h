#pragma once

// Sends the rows of one import to the backend procedure import_work_items in batches of 250,
// one import id per run, and folds the answers into one report. A check is the same run with
// dry_run set.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work_transfer/domain/import_rows.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::work_transfer {

struct ImportCreate {
    bool sprints = true, releases = true, labels = true, options = false;
    work::Json toJson() const;
};

struct ImportOptions {
    bool dryRun = true;
    QString importId;
    bool finalBatch = false;
    ImportCreate create;
    QString source;
    work::Json toJson() const;
};

enum class ImportRowStatus { ok, exists, error };
enum class ImportParentStatus { linked, failed, missing };
enum class ImportWarningCode { userUnknown, userNotInChannel, sprintCompleted, sprintsOff, releasesOff, estimatesOff, unknown };
ImportRowStatus parseImportRowStatus(const QJsonValue &v);
ImportParentStatus parseImportParentStatus(const QJsonValue &v);
ImportWarningCode parseImportWarningCode(const QJsonValue &v);

struct ImportWarning {
    QString field;
    ImportWarningCode code = ImportWarningCode::unknown;
    friend bool operator==(const ImportWarning &, const ImportWarning &) = default;
};

struct ImportRowResult {
    int row = 0;
    std::optional<QString> id;
    ImportRowStatus status = ImportRowStatus::error;
    std::optional<QString> error;
    QList<ImportWarning> warnings;
};

struct ImportParentResult {
    int row = 0;
    QString id;
    ImportParentStatus status = ImportParentStatus::failed;
    std::optional<QString> error;
};

struct ImportCreatedEntry {
    QString name;
    std::optional<QString> id, fieldId;
    friend bool operator==(const ImportCreatedEntry &, const ImportCreatedEntry &) = default;
};

struct ImportCreated {
    QList<ImportCreatedEntry> sprints, releases, labels, options;
    bool isEmpty() const { return sprints.isEmpty() && releases.isEmpty() && labels.isEmpty() && options.isEmpty(); }
    ImportCreated merge(const ImportCreated &other) const;
};

struct ImportBatchResult {
    QList<ImportRowResult> rows;
    QList<ImportParentResult> parents;
    ImportCreated created;
    // Values of the wrong type fail the read (ImportAnswerError).
    static ImportBatchResult fromJson(const QJsonObject &answer);
};

// An answer that does not read as the procedure's answer.
class ImportAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImportReport {
    QList<ImportRowResult> rows;
    QList<ImportParentResult> parents;
    ImportCreated created;
    bool complete = false;
    QList<ImportRowResult> refused() const;
    QSet<QString> refusedIds() const;
    QList<ImportRowResult> warned() const;
};

struct ImportProgress {
    int done = 0;
    int total = 0;
};

class ImportInterrupted : public std::exception {
public:
    ImportInterrupted(ImportReport report_, std::exception_ptr cause_) : report(std::move(report_)), cause(std::move(cause_)) {}
    ImportReport report;
    std::exception_ptr cause;
    const char *what() const noexcept override { return "ImportInterrupted"; }
};

class WorkImportRemote {
public:
    virtual ~WorkImportRemote() = default;
    // Calls import_work_items(p_project_id, p_rows, p_options); the answer must be an object.
    virtual QCoro::Task<QJsonObject> importBatch(QString projectId, work::Json rows, work::Json options) = 0;
};

// Over the backend client, each batch under the request limits (120 s, abort at a connection loss).
class RpcWorkImportRemote final : public WorkImportRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    static constexpr std::chrono::milliseconds batchTimeLimit{120000};
    RpcWorkImportRemote(ClientReader client, RequestLimits limits) : _client(std::move(client)), _limits(std::move(limits)) {}
    QCoro::Task<QJsonObject> importBatch(QString projectId, work::Json rows, work::Json options) override;

private:
    ClientReader _client;
    RequestLimits _limits;
};

extern const Provider<std::shared_ptr<WorkImportRemote>> workImportRemoteProvider;

class WorkImportRunner {
public:
    static constexpr int batchSize = 250;
    static constexpr int maxRows = 5000;
    explicit WorkImportRunner(std::shared_ptr<WorkImportRemote> remote) : _remote(std::move(remote)) {}
    // Too many rows: std::invalid_argument; a batch not sent or answered: ImportInterrupted;
    // an unreadable answer: ImportAnswerError.
    QCoro::Task<ImportReport> run(QString projectId, QList<ImportRow> rows, ImportCreate create, bool dryRun,
                                  std::function<bool()> isCancelled, std::function<void(ImportProgress)> onProgress,
                                  QString source);

private:
    std::shared_ptr<WorkImportRemote> _remote;
};

}  // namespace vantery::work_transfer
