#pragma once

// What the feedback screens share: the organisation's configuration, the reports still in the
// outbox, the drafts kept while the sheet is closed, this build's facts, the sender that submits
// or queues a report, and the texts of why feedback can't be used or a send failed.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/feedback/data/feedback_remote.h"
#include "vantery/features/feedback/domain/feedback_draft.h"
#include "vantery/features/files/application/upload_state.h"
#include "vantery/features/files/domain/picked_file.h"

namespace vantery {
class AppDirectory;
class AppLocalizations;
class PrefsStore;
class ProviderContainer;
struct Message;
namespace local_db {
class OrgDatabase;
struct SqlResultSet;
}  // namespace local_db
}  // namespace vantery

namespace vantery::feedback {

// One file of a report: added in the sheet (with its upload) or already on the server.
struct FeedbackAttachment {
    int key = 0;
    QString name;
    QString contentType;
    qint64 size = 0;
    std::optional<QString> fileId;
    std::optional<files::UploadState> upload;
    std::optional<files::PickedFile> file;

    bool isReady() const { return fileId && (!upload || upload->stage() == files::UploadStage::ready); }
    bool isFailed() const { return upload && upload->stage() == files::UploadStage::failed; }
    bool isUploading() const { return !isReady() && !isFailed(); }
};

struct FeedbackKeptDraft {
    FeedbackDraft draft;
    QList<FeedbackAttachment> attachments;  // ready ones only
    std::optional<qint64> pendingEntryId;
};

// Each organisation's and account's own. Their text is also stored on the device at every
// change, so a quit, a signal or a sign-out loses none of it: the next start opens the sheet with
// it again (attachments, whose uploads are the session's, are not).
class FeedbackDrafts : public Controller<QHash<QString, FeedbackKeptDraft>> {
    Q_OBJECT
public:
    // Without a store (tests), in memory only.
    explicit FeedbackDrafts(std::shared_ptr<PrefsStore> store = {}, QString storeKey = {});
    void keep(const FeedbackDraft &draft, const QList<FeedbackAttachment> &attachments,
              std::optional<qint64> pendingEntryId);
    void sent(const FeedbackDraft &draft);
    std::optional<FeedbackKeptDraft> at(const QString &key) const;

private:
    void store();
    std::shared_ptr<PrefsStore> _store;
    QString _storeKey;
};
extern const Provider<std::shared_ptr<FeedbackDrafts>> feedbackDraftsProvider;

// The configuration row of one organisation (loading until the first read).
class FeedbackOrgRow : public Controller<AsyncValue<std::optional<FeedbackOrg>>> {
    Q_OBJECT
public:
    void set(std::optional<FeedbackOrg> org);
};
extern const ProviderFamily<std::shared_ptr<FeedbackOrgRow>, QString> feedbackOrgRowProvider;
// The current organisation's configuration; none before it is read or without a row.
extern const Provider<std::optional<FeedbackOrg>> feedbackOrgProvider;
std::optional<FeedbackOrg> feedbackOrgFromRows(const local_db::SqlResultSet &rows);

// One report in the outbox.
struct PendingFeedback {
    qint64 seq = 0;
    FeedbackDraft draft;
    bool failed = false;
    std::optional<FeedbackException> error;  // failed entries only
};
// Rows of (seq, payload, state, error_code), in seq order; entries that don't read back are left out.
QList<PendingFeedback> pendingFeedbackFromRows(const local_db::SqlResultSet &rows);

class PendingFeedbackList : public Controller<QList<PendingFeedback>> {
    Q_OBJECT
public:
    void set(QList<PendingFeedback> list);
};
extern const ProviderFamily<std::shared_ptr<PendingFeedbackList>, QString> pendingFeedbackListProvider;
// The current organisation's queued reports; empty without an organisation.
extern const Provider<QList<PendingFeedback>> pendingFeedbackProvider;

// The display name of the feedback conversation ("vantery-feedback" while unknown).
class FeedbackChannelName : public Controller<QString> {
    Q_OBJECT
public:
    FeedbackChannelName();
    void set(QString name);
};
extern const ProviderFamily<std::shared_ptr<FeedbackChannelName>, QString> feedbackChannelNameProvider;
QString feedbackChannelName(ProviderContainer &container, const QString &channelId);

struct FeedbackBuild {
    QString version;
    QString build;
    QString os;
};
extern const Provider<FeedbackBuild> feedbackBuildProvider;
// The system's version text; the macOS prefix only where the app runs on macOS.
QString feedbackOsVersion(const QString &systemText);
// The product's site for the strip's help button: https with a host, else none.
extern const Provider<std::optional<QString>> feedbackHelpUrlProvider;
std::optional<QString> feedbackHelpUrlOf(const QString &compiled);

// Why feedback can't be sent here; none when it can.
std::optional<QString> feedbackBlockedText(const AppLocalizations &l, const std::optional<FeedbackOrg> &org,
                                           const std::optional<OrgMembership> &membership);
// The user text of a failed send or dismissal.
QString feedbackErrorFor(ProviderContainer &container, const std::exception_ptr &error, const AppLocalizations &l);
QString feedbackErrorTextOf(const AppLocalizations &l, const FeedbackException &e, const std::optional<OrgMembership> &membership);

enum class FeedbackSendResult { sent, queued };

class FeedbackSender {
public:
    explicit FeedbackSender(ProviderContainer &container) : _container(container) {}
    // Submits at once online, queues offline or when the connection fails; one p_id whatever
    // happens. Fails with FeedbackException.
    QCoro::Task<FeedbackSendResult> send(FeedbackDraft draft, FeedbackDevice device, QString orgId,
                                         std::optional<qint64> pendingEntryId = std::nullopt);
    QCoro::Task<void> dismiss(QString messageId);

private:
    ProviderContainer &_container;
};
extern const Provider<std::shared_ptr<FeedbackSender>> feedbackSenderProvider;

// What a report started from a mention takes from its message.
struct FeedbackPrefill {
    QString title;
    QString description;
    QList<FeedbackAttachment> attachments;
};
// The text without the feedback app's mentions, and at most five of the member's own ready
// pictures and files (no videos); the empty prefill for a missing or deleted message.
QCoro::Task<FeedbackPrefill> feedbackPrefillFrom(std::shared_ptr<local_db::OrgDatabase> db, QString messageId,
                                                 std::optional<QString> appId, QString userId);
// The file ids of a message's files value: each map's "id", else its "file_id".
QStringList feedbackPhotoIds(const QJsonValue &files);
// A message of the platform's feedback app: posted by an app, no user, and the configured
// feedback app or an app the directory gives a platform role.
bool isPlatformFeedbackMessage(const Message &message, const std::optional<FeedbackOrg> &org, const AppDirectory &apps);

}  // namespace vantery::feedback
