#pragma once

// Where the composer keeps its drafts: one per conversation and thread root in the
// organisation's database; a conversation without a local draft falls back to the server's.

#include <QCoroTask>
#include <QtCore/QJsonObject>
#include <QtCore/QObject>
#include <chrono>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message_draft.h"

namespace vantery::messages {
class LocalMessageRepository;
}

namespace vantery::composer {

class ComposerDraftStore {
public:
    virtual ~ComposerDraftStore() = default;
    // Deletes the stored draft when the body is blank and there is no reply target.
    virtual QCoro::Task<void> saveDraft(QString conversationId, MessageDraft draft) = 0;
    virtual QCoro::Task<std::optional<MessageDraft>> localDraft(QString conversationId,
                                                                std::optional<QString> rootId) = 0;
    // The draft map kept with the user's conversation state.
    virtual QCoro::Task<std::optional<QJsonObject>> serverDraftMap(QString conversationId) = 0;
    // The edit of a sent message a composer holds, device-only: none deletes it.
    virtual QCoro::Task<void> saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                            std::optional<MessageEditDraft> edit) = 0;
    virtual QCoro::Task<std::optional<MessageEditDraft>> editDraft(QString conversationId,
                                                                   std::optional<QString> rootId) = 0;
    // Each composer has a store of its own: those of the same drafts share this.
    virtual const void *draftsKey() const { return this; }
};

// Drafts in the organisation's local message store.
class LocalComposerDraftStore final : public ComposerDraftStore {
public:
    explicit LocalComposerDraftStore(std::shared_ptr<messages::LocalMessageRepository> repo);
    QCoro::Task<void> saveDraft(QString conversationId, MessageDraft draft) override;
    QCoro::Task<std::optional<MessageDraft>> localDraft(QString conversationId,
                                                        std::optional<QString> rootId) override;
    QCoro::Task<std::optional<QJsonObject>> serverDraftMap(QString conversationId) override;
    QCoro::Task<void> saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                    std::optional<MessageEditDraft> edit) override;
    QCoro::Task<std::optional<MessageEditDraft>> editDraft(QString conversationId,
                                                           std::optional<QString> rootId) override;
    const void *draftsKey() const override { return _repo.get(); }

private:
    std::shared_ptr<messages::LocalMessageRepository> _repo;
};

// The draft saves under way in this process, so that closing the app can have every composer
// save at once and wait for the writes before the databases close.
class DraftSaves final : public QObject {
    Q_OBJECT
public:
    static DraftSaves &instance();
    int running() const { return _running; }
    void started();
    void finished();
    // Every composer saves its pending draft now.
    void flushAll();

Q_SIGNALS:
    void flushRequested();
    void idle();

private:
    int _running = 0;
};

// Flushes every composer's draft and runs the event loop until the saves have ended or `bound`
// has passed (for the app's exit, which cannot wait otherwise); true when they all ended.
bool settleDraftSaves(std::chrono::milliseconds bound);
// The same without a nested event loop: ends once the saves it asked for have ended.
QCoro::Task<void> draftSavesWritten();

// The server's draft map as a draft; none for no map or an empty draft.
std::optional<MessageDraft> serverDraft(const std::optional<QJsonObject> &map);
// The local draft of (conversation, root), else, for a conversation, the server's.
QCoro::Task<std::optional<MessageDraft>> loadComposerDraft(std::shared_ptr<ComposerDraftStore> store,
                                                           QString conversationId, std::optional<QString> rootId);

}  // namespace vantery::composer
