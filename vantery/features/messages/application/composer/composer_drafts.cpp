/*
 * Moves composer drafts to and from the local message repository, chooses the draft a composer
 * starts with, and tracks the saves in flight. loadComposerDraft prefers the local draft and turns
 * to the server's map for a conversation without one. DraftSaves is a process-wide count:
 * started() and finished() must come in pairs around a save, and idle() marks its return to zero.
 * Both settleDraftSaves and draftSavesWritten request a flush and then wait for that signal.
 */
#include "vantery/features/messages/application/composer/composer_drafts.h"

#include <QtCore/QEventLoop>
#include <QtCore/QJsonArray>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/features/messages/data/local_message_repository.h"
#include <QCoroSignal>

namespace vantery::composer {

LocalComposerDraftStore::LocalComposerDraftStore(std::shared_ptr<messages::LocalMessageRepository> repo)
    : _repo(std::move(repo)) {}

QCoro::Task<void> LocalComposerDraftStore::saveDraft(QString conversationId, MessageDraft draft) {
    // The frame holds its own reference to the repository, so the store may be destroyed while the
    // save is suspended. The other methods here do the same.
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    auto save = repo->saveDraft(std::move(conversationId), std::move(draft));
    co_await std::move(save);
}

QCoro::Task<std::optional<MessageDraft>> LocalComposerDraftStore::localDraft(QString conversationId,
                                                                             std::optional<QString> rootId) {
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    std::unique_ptr<messages::DraftValue> value = repo->watchDraft(std::move(conversationId), std::move(rootId));
    messages::DraftValue *raw = value.get();  // await-safe: into `value`, this frame's own
    // A watched draft may not have loaded yet, and having no value differs from having loaded an
    // empty optional. The wait is skipped when a value is there, since the next change might never
    // come.
    if (!raw->hasValue()) {
        auto next = nextSignal(raw, &messages::LiveValueBase::valueChanged);
        co_await std::move(next);
    }
    // Copied out while `value`, which owns the watched object, is still alive.
    std::optional<MessageDraft> draft = raw->value();
    co_return draft;
}

QCoro::Task<std::optional<QJsonObject>> LocalComposerDraftStore::serverDraftMap(QString conversationId) {
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    auto read = repo->readServerDraft(std::move(conversationId));
    std::optional<QJsonObject> map = co_await std::move(read);
    co_return map;
}

QCoro::Task<void> LocalComposerDraftStore::saveEditDraft(QString conversationId, std::optional<QString> rootId,
                                                        std::optional<MessageEditDraft> edit) {
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    auto save = repo->saveEditDraft(std::move(conversationId), std::move(rootId), std::move(edit));
    co_await std::move(save);
}

QCoro::Task<std::optional<MessageEditDraft>> LocalComposerDraftStore::editDraft(QString conversationId,
                                                                                std::optional<QString> rootId) {
    std::shared_ptr<messages::LocalMessageRepository> repo = _repo;
    auto read = repo->editDraft(std::move(conversationId), std::move(rootId));
    std::optional<MessageEditDraft> edit = co_await std::move(read);
    co_return edit;
}

DraftSaves &DraftSaves::instance() {
    // Never destroyed: composers connect to it and may outlive the function-local objects at exit.
    static auto *saves = new DraftSaves;
    return *saves;
}

void DraftSaves::started() { ++_running; }

// With two saves running, the first finish takes the count from 2 to 1 silently and the second
// from 1 to 0 with idle(). A finish at zero is ignored, so the count never goes negative.
void DraftSaves::finished() {
    if (_running > 0 && --_running == 0) Q_EMIT idle();
}

void DraftSaves::flushAll() { Q_EMIT flushRequested(); }

bool settleDraftSaves(std::chrono::milliseconds bound) {
    DraftSaves &saves = DraftSaves::instance();
    // The count is read straight after the request, so a save is waited for if it calls started()
    // while the signal is being delivered.
    saves.flushAll();
    if (saves.running() == 0) return true;
    QEventLoop loop;
    QObject::connect(&saves, &DraftSaves::idle, &loop, &QEventLoop::quit);
    // Counted while the app runs: a stall in the quit does not cut the saves before they ran.
    const std::unique_ptr<Timer> limit = afterRunningFor(*systemTimerFactory(), bound, [&loop] { loop.quit(); });
    // Checked again because a quit() sent before exec() is not remembered: if the last save had
    // ended by now, the loop would run until the time limit.
    if (saves.running() > 0) loop.exec();
    return saves.running() == 0;
}

QCoro::Task<void> draftSavesWritten() {
    DraftSaves &saves = DraftSaves::instance();
    // The count is tested again after each idle(), as another save may have started before this
    // coroutine resumed. There is no time limit here.
    saves.flushAll();
    while (saves.running() > 0) co_await qCoro(&saves, &DraftSaves::idle);
}

std::optional<MessageDraft> serverDraft(const std::optional<QJsonObject> &map) {
    if (!map) return std::nullopt;
    MessageDraft draft;
    const QJsonValue body = map->value(QStringLiteral("body"));
    // Fields of the wrong type are treated as absent, so a malformed map yields a smaller draft,
    // not an error.
    draft.body = body.isString() ? body.toString() : QString();
    const QJsonValue reply = map->value(QStringLiteral("reply_to_id"));
    if (reply.isString()) draft.replyToId = reply.toString();
    const QJsonValue mentions = map->value(QStringLiteral("mentions"));
    if (mentions.isArray()) {
        for (const QJsonValue &v : mentions.toArray()) {
            if (v.isString()) draft.mentions.append(v.toString());
        }
    }
    // A reply target alone is worth keeping, mentions alone are not: a body of two spaces with one
    // mention and no reply gives no draft.
    if (draft.body.trimmed().isEmpty() && !draft.replyToId) return std::nullopt;
    return draft;
}

QCoro::Task<std::optional<MessageDraft>> loadComposerDraft(std::shared_ptr<ComposerDraftStore> store,
                                                           QString conversationId, std::optional<QString> rootId) {
    if (!store) co_return std::nullopt;
    auto local = store->localDraft(conversationId, rootId);
    std::optional<MessageDraft> draft = co_await std::move(local);
    // A thread stops here even without a draft, because the server's map is looked up by
    // conversation alone and would put the conversation's draft into the thread.
    if (draft || rootId) co_return draft;
    auto server = store->serverDraftMap(conversationId);
    const std::optional<QJsonObject> map = co_await std::move(server);
    std::optional<MessageDraft> fromServer = serverDraft(map);
    co_return fromServer;
}

}  // namespace vantery::composer
