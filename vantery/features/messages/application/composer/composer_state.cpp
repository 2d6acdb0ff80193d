/*
 * Holds what a message composer contains: text with mention chips, a reply or edit mode, one kind
 * of attachment, the suggestion popups and the saved draft. Each text change goes through
 * onControllerChanged, which refreshes popups and link previews and, unless _programmatic is set,
 * schedules a draft save. submit hands the content to the host as an edit or a new message.
 * Coroutines that use the composer after a wait hold a QPointer to it, as it may be gone by then.
 * Draft saves are counted in DraftSaves, and restoreDraft reads once that count is zero.
 */
#include "vantery/features/messages/application/composer/composer_state.h"

#include <QtCore/QRegularExpression>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/clock/timer_factory.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/disk_full_writes.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/markdown_edits.h"
#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/features/files/domain/file_models.h"
#include "vantery/features/messages/application/composer/format_shortcuts.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::composer {

// What a host gives when it has none of these features: each answers at once with nothing chosen.
// The false of openPoll counts as not sent, so ComposerState::openPoll leaves the text in place.
QCoro::Task<bool> ComposerHost::openPoll(QString) { co_return false; }
QCoro::Task<std::optional<MessageGif>> ComposerHost::pickGif(QRect) { co_return std::nullopt; }
QCoro::Task<std::optional<QString>> ComposerHost::pickEmoji(QRect) { co_return std::nullopt; }
QCoro::Task<ComposerWorkKeys> ComposerHost::suggestWorkKeys(WorkKeyQuery, std::optional<QString>) {
    co_return ComposerWorkKeys{};
}

namespace {

// Matches the whole text: "/poll" alone captures nothing, "/Poll Lunch or dinner?" captures "Lunch
// or dinner?", and "/polls" does not match because white space or the end must follow the command.
// The question may run over several lines.
const QRegularExpression &pollCommand() {
    static const QRegularExpression re(QStringLiteral("^/poll(?:\\s+([\\s\\S]*))?$"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool oversizedVideo(const PickedFile &file) {
    return isVideoContentType(file.contentType) && fileBytes(file) > kMaxVideoBytes;
}

// A draft the full disk keeps from being stored lives in memory, counted with what a quit or a
// sign-out would lose, until a save of the same composer stores it (or lets it go empty).
QString unstoredDraftId(const QString &conversationId, const std::optional<QString> &rootId, bool edit) {
    // For conversation c1 this gives "draft:c1/" outside a thread, "draft:c1/r1" in the thread of
    // r1 and "edit-draft:c1/r1" for an edit there, so an edit and a draft of the same place are
    // held side by side.
    return (edit ? QStringLiteral("edit-draft:") : QStringLiteral("draft:")) + conversationId + QLatin1Char('/') +
           rootId.value_or(QString());
}

// The whole draft, beside its text: a composer of the same draft built later (the session that
// typed it ended, the conversation opened again) takes it back from here, the edit with the
// message it is of, and saves it again. Never destroyed, as the composers below.
struct HeldDraft {
    // An empty string when the composer has no current user. heldDraftOf compares it, so a draft
    // held for one account is not given to another.
    QString owner;
    std::optional<MessageEditDraft> edit;
    std::optional<MessageDraft> draft;
};

QHash<QString, HeldDraft> &heldDrafts() {
    static auto *held = new QHash<QString, HeldDraft>;
    return *held;
}

void followDraftSave(const QString &id, std::exception_ptr failure, const QString &text, local_db::UnstoredKind kind,
                     const std::optional<QString> &owner, HeldDraft whole) {
    // Three outcomes: a save that worked, or one of blank text, lets go of the held copy; a full
    // disk holds the text and the whole draft under the id; a different failure changes nothing
    // here, so a copy held earlier remains.
    if (!failure || text.trimmed().isEmpty()) {
        local_db::appUnstoredWrites().release(id);
        heldDrafts().remove(id);
    } else if (local_db::isDiskFull(failure)) {
        local_db::appUnstoredWrites().hold(id, text, kind, owner.value_or(QString()));
        whole.owner = owner.value_or(QString());
        heldDrafts().insert(id, std::move(whole));
    }
}

// The draft held in memory for `owner` under `id`, while the writes held still count it (a
// sign-in of another account, or its organisation gone, lets go of it there).
std::optional<HeldDraft> heldDraftOf(const QString &id, const std::optional<QString> &owner) {
    const auto it = heldDrafts().constFind(id);
    if (it == heldDrafts().constEnd()) return std::nullopt;
    // The held writes decide: once they no longer know the id, the copy here is dropped too. An
    // entry of another owner is left in place but not returned.
    if (!local_db::appUnstoredWrites().text(id)) {
        heldDrafts().erase(it);
        return std::nullopt;
    }
    if (it->owner != owner.value_or(QString())) return std::nullopt;
    return *it;
}

// The composers alive now, oldest first. Never destroyed: a composer may go after the statics at exit.
QList<ComposerState *> &liveComposers() {
    static auto *live = new QList<ComposerState *>;
    return *live;
}

// Two composers share drafts when these keys are equal. Null stands for no store, and holderOf
// then matches nothing.
const void *draftsOf(const ComposerServices &services) {
    return services.drafts ? services.drafts->draftsKey() : nullptr;
}

// The newest composer alive of the same draft that holds anything: one about to go whose screen
// is being built again (a width change), or another view of the same thread.
const ComposerState *holderOf(const ComposerConfig &config, const ComposerServices &services) {
    const QList<ComposerState *> &live = liveComposers();
    // Walks backwards because composers are appended as they are built, so the first match is the
    // newest. One that matches but has no text, edit or reply is passed over, and an older one may
    // be taken.
    for (auto it = live.crbegin(); it != live.crend(); ++it) {
        const ComposerState *other = *it;
        if (!draftsOf(services) || draftsOf(other->services()) != draftsOf(services)) continue;
        if (other->config().conversationId != config.conversationId || other->config().rootId != config.rootId ||
            other->config().currentUserId != config.currentUserId)
            continue;
        if (other->editing() || other->replyToId() || !other->controller().text().isEmpty()) return other;
    }
    return nullptr;
}

}  // namespace

ComposerState::ComposerState(ComposerConfig config, ComposerServices services, ComposerHost *host, QObject *parent)
    : QObject(parent),
      _config(std::move(config)),
      _services(std::move(services)),
      _host(host),
      _controller(new MarkdownEditingController(this)) {
    // The timers below go through this factory, so it must be set before the link previews are
    // built from the same services.
    if (!_services.timers) _services.timers = systemTimerFactory();
    if (!_services.readFile) {
        _services.readFile = [](files::OfferedFileRef f) {
            return readOfferedAttachment(std::move(f), QDateTime::currentDateTime());
        };
    }
    _linkPreviews = new ComposerLinkPreviews(_services.previews, _services.previewRules, _services.timers, this);
    _linkPreviews->setConversation(_config.conversationId);
    connect(_linkPreviews, &ComposerLinkPreviews::changed, this, &ComposerState::changed);
    connect(_controller, &MarkdownEditingController::changed, this, &ComposerState::onControllerChanged);
    connect(&DraftSaves::instance(), &DraftSaves::flushRequested, this, [this] { flushDraft(); });
    // Looked up before this composer joins the list, so it cannot find itself. restoreDraft starts
    // reading, and continueFrom then raises _restoreGeneration, so a draft read later does not
    // overwrite what was taken from the other composer.
    const ComposerState *holder = holderOf(_config, _services);
    liveComposers().append(this);
    restoreDraft();
    if (holder) continueFrom(*holder);
}

ComposerState::~ComposerState() {
    // Leaves the list first so that no new composer copies from one being destroyed. The flush
    // needs the text, which is still there because QObject deletes the child controller after this
    // body; the save itself goes on without the composer. The previews are disposed of so that
    // they no longer signal an object on its way out.
    liveComposers().removeOne(this);
    _workTimer.reset();
    flushDraft();
    _linkPreviews->dispose();
}

void ComposerState::toast(const QString &text) const {
    if (_services.toast) _services.toast(text);
}

void ComposerState::errorToast(std::exception_ptr error) const {
    if (_services.errorToast) _services.errorToast(error);
}

CustomEmojiCatalog ComposerState::catalog() const {
    return _services.emojiCatalog ? _services.emojiCatalog() : CustomEmojiCatalog{};
}

void ComposerState::setEnabled(bool enabled) {
    if (_config.enabled == enabled) return;
    _config.enabled = enabled;
    Q_EMIT changed();
}

void ComposerState::setMembers(QList<ComposerMember> members) {
    _config.members = std::move(members);
    Q_EMIT changed();
}

// ---- mode -------------------------------------------------------------------------------

std::optional<Message> ComposerState::replyTo() const {
    if (!_replyId) return std::nullopt;
    // The message given to startReply is used first. After a restored draft only its id is known,
    // and the host is asked for the message.
    if (_replyMessage) return _replyMessage;
    return _host ? _host->lookupMessage(*_replyId) : std::nullopt;
}

void ComposerState::setEditing(std::optional<Message> message) {
    // Worked out before _editing is replaced. The host hears of a start, an end or a move to
    // another message, while the same message given again with new content is stored without
    // telling it.
    const bool differs = message.has_value() != _editing.has_value() || (message && message->id != _editing->id);
    _editing = std::move(message);
    if (differs && _host) _host->editingChanged(_editing);
}

void ComposerState::startEdit(const Message &message) {
    // Saves the pending draft while mode and text still belong to it; after setEditing the same
    // flush would write to the edit's draft.
    flushDraft();
    // Comes before setBody, because the text change it causes makes the previews look for links,
    // and by then the message's own cards and removed links must be in place.
    _linkPreviews->beginEdit(message.id, message.linkPreviews);
    _replyId.reset();
    _replyMessage.reset();
    setEditing(message);
    // The names must be known before setBody, which passes them to composerTextOf to build the
    // chips.
    _mentionNames.clear();
    _mentionOrder.clear();
    for (const QString &id : message.mentionedUserIds.value_or(QStringList{})) {
        for (const ComposerMember &m : _config.members) {
            if (m.userId == id) {
                _mentionNames.insert(id, m.displayName);
                _mentionOrder.append(id);
            }
        }
    }
    const CustomEmojiCatalog emoji = catalog();
    // The text shows tokens as shortcodes, so the id behind each name is noted for withEmojiTokens
    // to put back on sending. An emoji renamed since is noted under its present name, from the
    // same catalog that emojiTokensAsShortcodes gets.
    for (const EmojiTokenSpan &token : emojiTokensIn(parseMarkdown(message.body))) {
        const auto it = emoji.byId().constFind(token.id);
        _pickedEmoji.insert(it != emoji.byId().constEnd() ? it->name : token.name, token.id);
    }
    pickedEmojiChanged();
    // The flag keeps onControllerChanged from reporting typing and from scheduling a save, hence
    // the explicit scheduleDraftSave further down.
    _programmatic = true;
    setBody(emojiTokensAsShortcodes(message.body, emoji));
    _programmatic = false;
    Q_EMIT changed();
    // Kept as an edit from the start: a composer built again (a width change) opens in it.
    scheduleDraftSave();
    Q_EMIT focusRequested();
}

void ComposerState::resumeEdit(const MessageEditDraft &edit) {
    // The message as the screen shows it, else as much of it as the edit needs.
    std::optional<Message> message = _host ? _host->lookupMessage(edit.messageId) : std::nullopt;
    // The message may not be known to the screen. An id is what runEdit needs to submit the edit;
    // place and sender are filled in from the configuration.
    if (!message) {
        message = Message{};
        message->id = edit.messageId;
        message->conversationId = _config.conversationId;
        message->parentId = _config.rootId;
        message->senderId = _config.currentUserId;
    }
    _linkPreviews->beginEdit(message->id, message->linkPreviews);
    setEditing(message);
    _mentionNames.clear();
    _mentionOrder.clear();
    for (const QString &id : edit.mentions) {
        for (const ComposerMember &m : _config.members) {
            if (m.userId == id) {
                _mentionNames.insert(id, m.displayName);
                _mentionOrder.append(id);
            }
        }
    }
    _programmatic = true;
    // The draft holds body(), where custom emoji are still shortcodes, so no tokens need turning
    // back here as they do in startEdit.
    setBody(edit.body);
    _programmatic = false;
    Q_EMIT changed();
}

// Read back from the drafts instead, the text would come some time after the composer shows,
// and keys typed into it meanwhile would have the draft dropped.
void ComposerState::continueFrom(const ComposerState &going) {
    // Makes a restoreDraft already under way fail its generation check, so its result is dropped.
    ++_restoreGeneration;
    _mentionNames = going._mentionNames;
    _mentionOrder = going._mentionOrder;
    _pickedEmoji = going._pickedEmoji;
    pickedEmojiChanged();
    _replyId = going._replyId;
    _replyMessage = going._replyMessage;
    _alsoToChannel = going._alsoToChannel;
    if (going._editing) {
        _linkPreviews->beginEdit(going._editing->id, going._editing->linkPreviews);
        setEditing(going._editing);
    }
    _programmatic = true;
    // Copies the value together with its chips, so the selection stays; setBody would put the
    // caret at the end.
    _controller->setValueWithMentions(going._controller->value(), going._controller->mentions());
    _programmatic = false;
    Q_EMIT changed();
}

void ComposerState::startReply(const Message &message) {
    // Only the mode ends: the edited text stays in the box and becomes the reply's, so the
    // previews are worked out again from it and the stored edit is removed.
    if (_editing) {
        endEditPreviews();
        clearEditDraft();
    }
    setEditing(std::nullopt);
    _replyId = message.id;
    _replyMessage = message;
    Q_EMIT changed();
    scheduleDraftSave();
    Q_EMIT focusRequested();
}

void ComposerState::endEditPreviews() {
    _linkPreviews->endEdit();
    // endEdit brings back the draft's links, which may differ from the text now in the box, so the
    // text is given anew. With previews off an empty text is passed, which holds no links to show
    // or ask for.
    _linkPreviews->textChanged(_host && _host->previewsOn() ? _controller->text() : QString());
}

void ComposerState::cancelMode() {
    // An edit is dropped and the conversation's own draft read back; a reply loses its target
    // while its text stays and is saved again.
    const bool wasEdit = _editing.has_value();
    if (wasEdit) {
        // Comes before restoreDraft: the removal counts in DraftSaves as soon as it is called, so
        // restoreDraft waits for it and does not open the cancelled edit again.
        clearEditDraft();
        clearText();
        _mentionNames.clear();
        _mentionOrder.clear();
    }
    setEditing(std::nullopt);
    _replyId.reset();
    _replyMessage.reset();
    Q_EMIT changed();
    if (wasEdit) {
        endEditPreviews();
        restoreDraft();
    } else {
        scheduleDraftSave();
    }
    Q_EMIT focusRequested();
}

void ComposerState::switchTo(QString conversationId, std::optional<QString> rootId) {
    if (conversationId == _config.conversationId && rootId == _config.rootId) return;
    // runSubmit compares this number after its photos are prepared to learn whether the composer
    // has moved.
    ++_target;
    // Runs before the ids change and before the text is cleared, so the old text is saved under
    // the old conversation.
    flushDraft(_config.conversationId, _config.rootId);
    _config.conversationId = std::move(conversationId);
    _config.rootId = std::move(rootId);
    clearText();
    _mentionNames.clear();
    _mentionOrder.clear();
    _pickedEmoji.clear();
    pickedEmojiChanged();
    _replyId.reset();
    _replyMessage.reset();
    setEditing(std::nullopt);
    _alsoToChannel = false;
    // reset drops the previews put aside for an edit as well, so they cannot come back in the new
    // conversation. restoreDraft comes last, as it reads the new ids and gives way to text still
    // in the box.
    _linkPreviews->reset();
    _linkPreviews->setConversation(_config.conversationId);
    removeAttachment();
    restoreDraft();
}

// ---- enable rules -------------------------------------------------------------------------

bool ComposerState::canSend() const {
    if (!_config.enabled || _busy) return false;
    // While editing, empty text can be submitted too; a new message needs text other than white
    // space or an attachment. _busy blocks a second submit while photos are prepared or an edit is
    // saved.
    return _editing || !_controller->text().trimmed().isEmpty() || _file || _gif || !_photos.isEmpty();
}

bool ComposerState::canAttach() const { return !_editing && !_file && !_gif && _photos.isEmpty(); }

bool ComposerState::canPoll() const { return _host && _host->pollsAvailable() && !_config.rootId && !_editing; }

bool ComposerState::photosAllowed() const { return !_editing && !_file && !_gif && _photos.size() < kMaxPhotos; }

bool ComposerState::acceptsFiles() const { return _config.enabled && !_editing && !_busy; }

bool ComposerState::alsoToChannel() const { return _config.showAlsoToChannel && !_editing && _alsoToChannel; }

std::optional<MediaQualityScope> ComposerState::qualityScope() const {
    for (const PhotoRef &p : _photos) {
        if (!p->isVideo()) return MediaQualityScope::photos;
    }
    return std::nullopt;
}

void ComposerState::setOriginal(bool original) {
    if (!_config.enabled || _original == original) return;
    _original = original;
    Q_EMIT changed();
}

void ComposerState::setAlsoToChannel(bool on) {
    if (!_config.enabled || _alsoToChannel == on) return;
    _alsoToChannel = on;
    Q_EMIT changed();
}

// ---- attachments --------------------------------------------------------------------------

QCoro::Task<void> ComposerState::takeFiles(QList<OfferedFile> files, bool photos) {
    QList<files::OfferedFileRef> offered;
    for (const OfferedFile &f : files) offered.append(toOffered(f));
    auto taking = takeOffered(std::move(offered), photos);
    co_await std::move(taking);
}

QCoro::Task<void> ComposerState::addPhotos(QList<OfferedFile> files) {
    QList<files::OfferedFileRef> offered;
    for (const OfferedFile &f : files) offered.append(toOffered(f));
    auto adding = addOfferedPhotos(std::move(offered));
    co_await std::move(adding);
}

// await-safe: each wait ends its branch or is followed by `self` being looked at before a member (the next member in
// the text after the photos' wait is the else branch's)
QCoro::Task<void> ComposerState::takeOffered(QList<files::OfferedFileRef> files, bool photos) {
    if (files.isEmpty() || !acceptsFiles()) co_return;
    // The composer may close (its conversation left) while a file is read.
    QPointer<ComposerState> self(this);
    QList<files::OfferedFileRef> candidates;
    if (photos) {
        const QDateTime now = QDateTime::currentDateTime();
        for (const files::OfferedFileRef &f : files) {
            const std::optional<QString> name = files::attachmentNameFor(f->name(), f->contentType(), now);
            if (!name) continue;
            const std::optional<QString> declared = f->contentType();
            // A declared type wins; a missing or blank one is worked out from the name.
            const QString type = declared && !declared->trimmed().isEmpty()
                                     ? *declared
                                     : files::contentTypeFor(*name).value_or(QString());
            if (isPhotoType(type)) candidates.append(f);
        }
    }
    const AppLocalizations t = AppLocalizations::of(this);
    // Candidates exist only when photos were asked for. If none of the files is a photo, the first
    // one goes on as a plain attachment below.
    if (!candidates.isEmpty()) {
        if (photosAllowed()) {
            Q_EMIT focusRequested();
            // A QCoro task runs at once up to its first wait, so reading has begun here and the
            // notice about files left out appears without waiting for it. After the wait the
            // composer may be gone, so the notice has to come first.
            auto adding = addOfferedPhotos(candidates);
            if (candidates.size() < files.size()) toast(t.messagesPhotosOnlyPhotos());
            co_await std::move(adding);
        } else if (_file || _gif) {
            toast(t.filesIntakeAttachmentPending());
        } else {
            toast(t.messagesPhotosTooMany(kMaxPhotos));
        }
        co_return;
    }
    if (!_file && !_gif && _photos.isEmpty()) {
        PickedFile file;
        try {
            auto reading = _services.readFile(files.first());
            file = co_await std::move(reading);
        } catch (...) {
            if (self) errorToast(std::current_exception());
            co_return;
        }
        // Another attachment may have been chosen during the read; it stays, and this file is
        // dropped without a notice.
        if (!self || _file || _gif || !_photos.isEmpty()) co_return;
        if (files.size() > 1) toast(t.filesIntakeOnlyFirst(isolatedName(file.name)));
        Q_EMIT focusRequested();
        auto upload = startUpload(file);
        co_await std::move(upload);
        co_return;
    }
    toast(t.filesIntakeAttachmentPending());
}

// pick is taken by value: it then lives in the coroutine's frame, and a lambda with captures stays
// valid while the picker is open.
QCoro::Task<void> ComposerState::takePicked(std::function<QCoro::Task<std::optional<files::PickedFile>>()> pick) {
    // The composer may close (its conversation left) while the picker is open.
    QPointer<ComposerState> self(this);
    std::optional<files::PickedFile> picked;
    try {
        auto picking = pick();
        picked = co_await std::move(picking);
    } catch (...) {
        if (self) errorToast(std::current_exception());
        co_return;
    }
    // A cancelled picker gives no file. The state is checked now, not before the picker opened, as
    // an edit or a send may have begun meanwhile.
    if (!self || !picked || !acceptsFiles()) co_return;
    if (_file || _gif || !_photos.isEmpty()) {
        toast(AppLocalizations::of(this).filesIntakeAttachmentPending());
        co_return;
    }
    Q_EMIT focusRequested();
    auto upload = startUpload(outgoingOf(*picked));
    co_await std::move(upload);
}

// Stores the file as the attachment and sends nothing; it goes out with the message in runSubmit.
// Only image types that can be inspected get image details.
QCoro::Task<void> ComposerState::startUpload(PickedFile file) {
    std::optional<ImageMeta> meta;
    if (isInspectedImageType(file.contentType)) meta = inspectImage(file);
    _file = std::move(file);
    _image = meta;
    _original = false;
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> ComposerState::addOfferedPhotos(QList<files::OfferedFileRef> files) {
    if (!photosAllowed() || files.isEmpty()) co_return;
    // The composer may close (its conversation left) while the photos are read.
    QPointer<ComposerState> self(this);
    const std::function<QCoro::Task<PickedFile>(files::OfferedFileRef)> readFile = _services.readFile;
    // With room for 2 and 5 files offered, the first 2 are read and the notice at the end speaks
    // of the limit. A file that fails is not replaced by the third.
    const int room = kMaxPhotos - int(_photos.size());
    QList<PhotoRef> prepared;
    std::exception_ptr firstFailure;
    for (int i = 0; i < std::min(room, int(files.size())); ++i) {
        try {
            auto reading = readFile(files[i]);
            PickedFile file = co_await std::move(reading);
            if (!self) co_return;
            if (!isVideoContentType(file.contentType) && !isPhotoType(file.contentType)) {
                // Thrown inside the try so that it joins the read failures: the other files go on,
                // and only the first failure is shown, in place of the limit notice.
                throw AppException(
                    std::nullopt, [](const AppLocalizations &l) { return l.filesErrorUnsupportedType(); }, false,
                    QStringLiteral("unsupported_type"));
            }
            prepared.append(ComposerPhoto::take(std::move(file)));
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (!photosAllowed()) co_return;
    const bool wasEmpty = _photos.isEmpty();
    for (const PhotoRef &p : prepared) {
        // Checked again for each photo, because photos added during the reads have taken up room.
        if (_photos.size() < kMaxPhotos) _photos.append(p);
    }
    // A set that starts anew starts with the quality choice off; adding to an existing set keeps
    // the choice.
    if (wasEmpty) _original = false;
    Q_EMIT changed();
    Q_EMIT focusRequested();
    if (firstFailure) {
        errorToast(firstFailure);
    } else if (files.size() > room) {
        toast(AppLocalizations::of(this).messagesPhotosTooMany(kMaxPhotos));
    }
}

void ComposerState::removePhoto(const PhotoRef &photo) {
    _photos.removeAll(photo);
    if (_photos.isEmpty()) _original = false;
    Q_EMIT changed();
}

void ComposerState::removeAttachment() {
    _file.reset();
    _image.reset();
    _gif.reset();
    _photos.clear();
    _original = false;
    Q_EMIT changed();
}

void ComposerState::describePhoto(const PhotoRef &photo, const QString &text) {
    const QString trimmed = text.trimmed();
    photo->setDescription(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed));
    Q_EMIT changed();
}

void ComposerState::setGif(MessageGif gif) {
    _gif = std::move(gif);
    _file.reset();
    _image.reset();
    _photos.clear();
    Q_EMIT changed();
    Q_EMIT focusRequested();
}

QCoro::Task<void> ComposerState::pickGif(QRect anchor) {
    if (!_host) co_return;
    QPointer<ComposerState> self(this);
    ComposerHost *host = _host;
    auto picking = host->pickGif(anchor);
    std::optional<MessageGif> gif = co_await std::move(picking);
    if (!self || !gif) co_return;
    self->setGif(*gif);
}

// ---- text ---------------------------------------------------------------------------------

void ComposerState::replaceSelection(const QString &insert) {
    ComposerValue v = _controller->value();
    int start = int(v.text.size());
    int end = start;
    if (v.selectionValid()) {
        start = v.selStart();
        end = v.selEnd();
    }
    QString text = v.text;
    text.replace(start, end - start, insert);
    const ComposerValue next = ComposerValue::caretAt(text, start + int(insert.size()));
    // Where setWithinLimit refuses a change as a whole, this may return a shortened text, and a
    // result shorter than the one asked for shows that something was cut.
    const ComposerValue kept = MarkdownEditingController::limitSentLength(v, next, _controller->sentOverhead());
    _controller->setValue(kept);
    if (kept.text.size() < next.text.size()) sayInputCut();
}

void ComposerState::sayInputCut() const { toast(AppLocalizations::of(this).messagesComposerPasteCut()); }

void ComposerState::typeFromTimeline(const QString &text) {
    if (!_config.enabled || text.isEmpty()) return;
    replaceSelection(text);
    Q_EMIT focusRequested();
}

void ComposerState::insertText(const QString &text) {
    replaceSelection(text);
    Q_EMIT focusRequested();
}

void ComposerState::insertNewline() {
    if (!_config.enabled) return;
    const ComposerValue v = _controller->value();
    const int start = v.selectionValid() ? v.selStart() : int(v.text.size());
    const int end = v.selectionValid() ? v.selEnd() : int(v.text.size());
    // Counts the text as it will be sent. With 3 characters selected the change is -3 + 1, so a
    // line break can still replace them at the limit; with nothing selected it is refused there.
    if (v.text.size() + _controller->sentOverhead() - (end - start) + 1 > kMaxSentLength) return;
    QString text = v.text;
    text.replace(start, end - start, QStringLiteral("\n"));
    _controller->setValue(ComposerValue::caretAt(text, start + 1));
}

void ComposerState::format(MdFormat format) {
    if (!_config.enabled) return;
    if (format == MdFormat::link) {
        // Starts link editing without touching the text. The value is kept with its selection:
        // applyLink works on that saved value, and cancelLink takes just the selection from it.
        _linkEditing = true;
        _linkSaved = _controller->value();
        Q_EMIT changed();
        return;
    }
    setWithinLimit(ComposerValue::of(toggleFormat(_controller->value().editing(), format)));
    Q_EMIT focusRequested();
}

void ComposerState::applyLink(const QString &url) {
    const ComposerValue value = _linkSaved.value_or(_controller->value());
    _linkEditing = false;
    _linkSaved.reset();
    Q_EMIT changed();
    setWithinLimit(ComposerValue::of(vantery::applyLink(value.editing(), url)));
    Q_EMIT focusRequested();
}

void ComposerState::cancelLink() {
    const std::optional<ComposerValue> saved = _linkSaved;
    _linkEditing = false;
    _linkSaved.reset();
    Q_EMIT changed();
    if (saved) {
        ComposerValue v = _controller->value();
        // The present text is kept and only the selection comes back, cut to its length: a saved
        // end of 12 in a text of 8 becomes 8.
        v.base = std::min(saved->base, int(v.text.size()));
        v.extent = std::min(saved->extent, int(v.text.size()));
        _controller->setValue(v);
    }
    Q_EMIT focusRequested();
}

void ComposerState::insertCodeBlock(const std::optional<QString> &language) {
    const ComposerValue v = _controller->value();
    const int start = v.selectionValid() ? v.selStart() : int(v.text.size());
    const int end = v.selectionValid() ? v.selEnd() : int(v.text.size());
    std::optional<QString> lang = language;
    if (lang && lang->trimmed().isEmpty()) lang.reset();
    const CodeBlockEdit edit = vantery::insertCodeBlock(v.text, start, end, lang);
    setWithinLimit(ComposerValue{edit.text, edit.start, edit.end, -1, -1});
    Q_EMIT focusRequested();
}

void ComposerState::insertPickedEmoji(const QString &emoji) {
    QString insert = emoji;
    const MdDocument doc = parseMarkdown(emoji);
    const QList<EmojiTokenSpan> tokens = emojiTokensIn(doc);
    // A custom emoji comes as one token that fills the whole string. Anything else, such as a
    // standard emoji, is inserted as it is.
    if (tokens.size() == 1 && tokens.first().start == 0 && tokens.first().end == emoji.size()) {
        const CustomEmojiCatalog emojis = catalog();
        const auto it = emojis.byId().constFind(tokens.first().id);
        const QString name = it != emojis.byId().constEnd() ? it->name : tokens.first().name;
        _pickedEmoji.insert(name, tokens.first().id);
        pickedEmojiChanged();
        insert = QLatin1Char(':') + name + QLatin1Char(':');
    }
    // A picked emoji goes in whole or not at all.
    ComposerValue v = _controller->value();
    const int start = v.selectionValid() ? v.selStart() : int(v.text.size());
    const int end = v.selectionValid() ? v.selEnd() : int(v.text.size());
    QString text = v.text;
    text.replace(start, end - start, insert);
    if (setWithinLimit(ComposerValue::caretAt(text, start + int(insert.size())))) Q_EMIT focusRequested();
}

void ComposerState::pickedEmojiChanged() {
    QHash<QString, int> extra;
    for (auto it = _pickedEmoji.constBegin(); it != _pickedEmoji.constEnd(); ++it) {
        // ":name:" is sent as "[:name:](emoji:id)".
        extra.insert(QLatin1Char(':') + it.key() + QLatin1Char(':'), 10 + int(it.value().size()));
    }
    _controller->setEmojiOverheads(std::move(extra));
}

bool ComposerState::setWithinLimit(const ComposerValue &next) {
    const ComposerValue &old = _controller->value();
    // Refuses a change that makes the text longer and takes it over the limit. A shorter or
    // equally long text is accepted even when it is still over, so a text that is too long can be
    // cut down.
    if (next.text.size() > old.text.size() && next.text.size() + _controller->sentOverhead() > kMaxSentLength) {
        return false;
    }
    _controller->setValue(next);
    return true;
}

// ---- keys and popups ----------------------------------------------------------------------

bool ComposerState::onFormatKey(int key, int modifiers, bool autoRepeat) {
    const std::optional<MdFormat> f = formatForKey(key, modifiers, autoRepeat);
    if (!f || !_config.enabled) return false;
    format(*f);
    return true;
}

// Popups come first, in the order work keys, mentions, emoji; then Escape ends a mode and Enter
// submits. True means that the key was used. Shift+Enter is no popup key, so it goes to
// insertNewline even with a popup open.
bool ComposerState::onKey(ComposerKey key, bool shift) {
    auto step = [&](int &index, int count) {
        if (count == 0) return;
        if (key == ComposerKey::down) index = (index + 1) % count;
        // Adding count before taking 1 away keeps the value from going negative: up from 0 in a
        // list of 3 gives (0 + 3 - 1) % 3 = 2, the last entry.
        if (key == ComposerKey::up) index = (index + count - 1) % count;
        Q_EMIT changed();
    };
    const bool pick = key == ComposerKey::tab || (key == ComposerKey::enter && !shift);
    const bool navigation = key == ComposerKey::up || key == ComposerKey::down || pick || key == ComposerKey::escape;
    if (workOpen() && navigation) {
        const int n = int(_workSuggestions.keys.size());
        if (pick) {
            // The list may have become shorter since the index was set, so the index is clamped.
            pickWorkKey(_workSuggestions.keys[std::clamp(_workIndex, 0, n - 1)].key);
        } else if (key == ComposerKey::escape) {
            // Remembers the query instead of dropping the suggestions: workOpen stays false for
            // this query and turns true again for a changed one with suggestions.
            _workDismissed = _workQuery;
            Q_EMIT changed();
        } else {
            step(_workIndex, n);
        }
        return true;
    }
    const QList<MentionEntry> mentions = mentionCandidates();
    if (!mentions.isEmpty() && navigation) {
        if (pick) {
            pickMention(mentions[std::clamp(_mentionIndex, 0, int(mentions.size()) - 1)]);
        } else if (key == ComposerKey::escape) {
            _mentionQuery.reset();
            Q_EMIT changed();
        } else {
            step(_mentionIndex, int(mentions.size()));
        }
        return true;
    }
    if (mentions.isEmpty() && !workOpen() && navigation) {
        const QList<EmojiSuggestion> emoji = emojiSuggestionsNow();
        if (!emoji.isEmpty()) {
            if (pick) {
                pickEmoji(emoji[std::clamp(_emojiIndex, 0, int(emoji.size()) - 1)]);
            } else if (key == ComposerKey::escape) {
                _emojiQuery.reset();
                Q_EMIT changed();
            } else {
                step(_emojiIndex, int(emoji.size()));
            }
            return true;
        }
    }
    if (key == ComposerKey::escape && (_editing || _replyId)) {
        cancelMode();
        return true;
    }
    if (key == ComposerKey::enter) {
        if (shift) {
            insertNewline();
        } else {
            submit();
        }
        return true;
    }
    return false;
}

QList<ComposerState::MentionEntry> ComposerState::mentionCandidates() const {
    if (!_mentionQuery) return {};
    QList<MentionCandidate> members;
    for (const ComposerMember &m : _config.members) members.append(MentionCandidate{m.userId, m.displayName, m.active});
    QList<MentionEntry> out;
    const auto memberOf = [this](const QString &id) -> const ComposerMember * {
        for (const ComposerMember &m : _config.members) {
            if (m.userId == id) return &m;
        }
        return nullptr;
    };
    for (const MentionCandidate &c :
         vantery::mentionCandidates(members, _mentionQuery->query, _config.currentUserId.value_or(QString()))) {
        const ComposerMember *m = memberOf(c.id);
        out.append(MentionEntry{MentionEntry::Kind::member, c.id, c.name, m ? m->avatarKey : std::nullopt, std::nullopt,
                                m ? m->email : std::nullopt});
    }
    // Apps go by their names made safe to show (no controls, no direction overrides, one line);
    // the chip's label then drops what a link label cannot hold.
    const auto safeName = [](const QString &name) {
        const QString safe = appLabel(name);
        return safe.mid(1, safe.size() - 2).trimmed();
    };
    // Then personal agents: the member's own (mentioned like an app of the conversation), and at
    // most one of another member's, shown as theirs.
    if (_host && _config.allowAgentMentions) {
        const QString me = _config.currentUserId.value_or(QString());
        const QList<ComposerAgent> agents = _host->personalAgents();
        QList<MentionCandidate> mine, others;
        for (const ComposerAgent &a : agents) {
            // With no current user no agent counts as one's own, and those with an owner land
            // among the others. A disabled agent of one's own is left out; an agent with no owner
            // is in neither list.
            if (a.ownerUserId == me && !me.isEmpty()) {
                if (!a.disabled) mine.append(MentionCandidate{a.id, safeName(a.name), true});
            } else if (a.ownerUserId) {
                others.append(MentionCandidate{a.id, safeName(a.name), true});
            }
        }
        const auto agentOf = [&agents](const QString &id) {
            for (const ComposerAgent &a : agents) {
                if (a.id == id) return a;
            }
            return ComposerAgent{};
        };
        for (const MentionCandidate &c : appMentionCandidates(mine, _mentionQuery->query)) {
            out.append(MentionEntry{MentionEntry::Kind::app, c.id, c.name, agentOf(c.id).avatarKey, std::nullopt});
        }
        for (const MentionCandidate &c : appMentionCandidates(others, _mentionQuery->query, 1)) {
            const ComposerAgent a = agentOf(c.id);
            out.append(MentionEntry{MentionEntry::Kind::agentNotYours, c.id, c.name, a.avatarKey, a.ownerUserId});
        }
    }
    // Then the conversation's apps.
    if (_host) {
        QList<MentionCandidate> apps;
        const QList<ComposerApp> mentionable = _host->mentionableApps();
        for (const ComposerApp &app : mentionable) {
            bool listed = false;
            // One's own agent can be among the conversation's apps too; the id check keeps it from
            // appearing twice.
            for (const MentionEntry &e : out) listed = listed || e.id == app.id;
            if (!listed) apps.append(MentionCandidate{app.id, safeName(app.name), true});
        }
        for (const MentionCandidate &c : appMentionCandidates(apps, _mentionQuery->query)) {
            std::optional<QString> key;
            for (const ComposerApp &app : mentionable) {
                if (app.id == c.id) key = app.avatarKey;
            }
            out.append(MentionEntry{MentionEntry::Kind::app, c.id, c.name, key});
        }
    }
    return out;
}

QList<EmojiSuggestion> ComposerState::emojiSuggestionsNow() const {
    if (!_emojiQuery) return {};
    return emojiSuggestions(_emojiQuery->query, catalog());
}

bool ComposerState::workOpen() const {
    return _workQuery && _workQuery != _workDismissed && !_workSuggestions.keys.isEmpty();
}

void ComposerState::pickMention(const MentionEntry &entry) {
    // Another member's agent is shown, never inserted.
    if (!_mentionQuery || entry.kind == MentionEntry::Kind::agentNotYours) return;
    const MentionQuery q = *_mentionQuery;
    // The replaced query is taken off before the new length is added. For the member "Ann Lee"
    // added is 7 + 2 = 9, so picking it for "@an" in a text of sent length 100 gives 100 - 3 + 9 =
    // 106 to compare with the limit.
    const int added = entry.kind == MentionEntry::Kind::member
                          ? int(entry.name.size()) + 2
                          : int(mentionLinkLabel(entry.name).size()) + int(entry.id.size()) + 13;
    if (_controller->sentLength() - (q.cursor - q.start) + added > kMaxSentLength) return;
    if (entry.kind == MentionEntry::Kind::member) {
        if (!_mentionNames.contains(entry.id)) _mentionOrder.append(entry.id);
        _mentionNames.insert(entry.id, entry.name);
        _controller->insertMention(q.start, q.cursor, QLatin1Char('@') + entry.name, entry.id, false);
    } else {
        _controller->insertMention(q.start, q.cursor, mentionLinkLabel(entry.name), entry.id, true);
    }
    Q_EMIT focusRequested();
}

void ComposerState::pickEmoji(const EmojiSuggestion &suggestion) {
    if (!_emojiQuery) return;
    QString insert;
    if (const auto *custom = std::get_if<CustomEmojiSuggestion>(&suggestion)) {
        _pickedEmoji.insert(custom->name, custom->id);
        pickedEmojiChanged();
        insert = QLatin1Char(':') + custom->name + QLatin1Char(':');
    } else {
        insert = std::get<StandardEmojiSuggestion>(suggestion).emoji;
    }
    const AppliedEmoji applied = applyEmojiQuery(_controller->text(), *_emojiQuery, insert);
    setWithinLimit(ComposerValue::caretAt(applied.text, applied.caret));
    Q_EMIT focusRequested();
}

void ComposerState::pickWorkKey(const QString &key) {
    if (!_workQuery) return;
    const AppliedWorkKey applied = applyWorkKey(_controller->text(), *_workQuery, key);
    setWithinLimit(ComposerValue::caretAt(applied.text, applied.caret));
    Q_EMIT focusRequested();
}

void ComposerState::followCode() {
    const ComposerValue &v = _controller->value();
    bool in = false;
    if (v.selectionValid()) {
        in = isInCodeAt(v.text, v.selStart()) || (!v.collapsed() && isInCodeAt(v.text, v.selEnd()));
    }
    _inCode = in;
}

void ComposerState::updateWorkQuery(std::optional<int> caret) {
    std::optional<WorkKeyQuery> query;
    if (_host && _host->projectsOn() && caret && !_programmatic) {
        // There is no query while the code itself sets the text, so restoring a draft does not
        // open the popup.
        query = activeWorkKeyQuery(_controller->text(), *caret, _host->channelProjectId().has_value());
    }
    // The same query keeps its running timer and its suggestions, so changes that leave it as it
    // is do not ask again.
    if (query == _workQuery) return;
    _workTimer.reset();
    // An answer to an earlier request carries the old number and is dropped in fetchWorkKeys. The
    // old suggestions stay until the new ones arrive, and go at once only when there is no query.
    ++_workRequest;
    _workQuery = query;
    _workIndex = 0;
    if (!query) _workSuggestions = {};
    if (!query) return;
    QPointer<ComposerState> self(this);
    const int request = _workRequest;
    const WorkKeyQuery q = *query;
    _workTimer = _services.timers->oneShot(kWorkKeyDelay, [self, q, request] {
        if (self) fetchWorkKeys(self, q, request);
    });
}

QCoro::Task<void> ComposerState::fetchWorkKeys(QPointer<ComposerState> self, WorkKeyQuery query, int request) {
    ComposerHost *host = self->_host;
    const std::optional<QString> project = host->channelProjectId();
    try {
        auto asking = host->suggestWorkKeys(query, project);
        ComposerWorkKeys keys = co_await std::move(asking);
        if (!self || self->_workRequest != request) co_return;
        self->_workSuggestions = keys;
        self->_workIndex = 0;
        Q_EMIT self->changed();
    } catch (...) {
        logSafe(QStringLiteral("composer: work key suggestions failed"));
    }
}

void ComposerState::onControllerChanged() {
    followCode();
    const ComposerValue &v = _controller->value();
    std::optional<int> caret;
    bool inChip = false;
    if (v.selectionValid() && v.collapsed()) {
        caret = v.extent;
        for (const ComposerMention &m : _controller->mentions()) {
            // The place before a chip is outside it and the place after its last character inside:
            // for a chip from 4 to 8, caret 4 may open a popup and 5 to 8 may not.
            if (m.start < *caret && *caret <= m.end) inChip = true;
        }
    }
    const std::optional<MentionQuery> mention =
        caret && !inChip ? activeMentionQuery(v.text, *caret) : std::optional<MentionQuery>();
    std::optional<EmojiQuery> emoji;
    // A mention query shuts out the emoji and work key ones. If both of those are active, onKey
    // looks at the work keys first.
    if (!mention && caret && !inChip) {
        const QString text = v.text;
        emoji = activeEmojiQuery(text, *caret, [text](int offset) { return isInCodeAt(text, offset); });
    }
    // Compared before the new queries are stored, so a changed query starts at the first entry and
    // an unchanged one keeps the chosen entry.
    if (mention != _mentionQuery) _mentionIndex = 0;
    if (emoji != _emojiQuery) _emojiIndex = 0;
    _mentionQuery = mention;
    _emojiQuery = emoji;
    updateWorkQuery(caret && !inChip && !mention ? caret : std::nullopt);
    _linkPreviews->textChanged(_host && _host->previewsOn() ? v.text : QString());
    Q_EMIT changed();
    // Link previews follow text set by the code as well, while typing reports and draft saves are
    // for the user's own changes.
    if (_programmatic) return;
    if (_host && !_editing) _host->typing(v.text);
    scheduleDraftSave();
}

void ComposerState::setProgrammatic(const ComposerValue &value) {
    // The flag has to be up while the controller's changed signal runs onControllerChanged, which
    // happens inside setValue.
    _programmatic = true;
    _controller->setValue(value);
    _programmatic = false;
}

void ComposerState::clearText() { setProgrammatic(ComposerValue::caretAt(QString(), 0)); }

void ComposerState::setBody(const QString &body) {
    const ComposerText ct = composerTextOf(body, _mentionNames);
    _controller->setValueWithMentions(ComposerValue::caretAt(ct.text, int(ct.text.size())), ct.chips);
}

QString ComposerState::body() const { return composerBody(_controller->text(), _controller->mentions()); }

QStringList ComposerState::mentionedPeople() const {
    QStringList out;
    // Follows the order in which people were first mentioned, and leaves out those whose chip has
    // been deleted since. Chips with link set, for apps and agents, are not people.
    for (const QString &id : _mentionOrder) {
        for (const ComposerMention &m : _controller->mentions()) {
            if (!m.link && m.id == id) {
                out.append(id);
                break;
            }
        }
    }
    return out;
}

QString ComposerState::withEmojiTokens(const QString &body) const {
    const CustomEmojiCatalog emojis = catalog();
    const QHash<QString, QString> picked = _pickedEmoji;
    auto lookup = [emojis, picked](const QString &name) -> std::optional<CustomEmoji> {
        // An emoji picked here wins over the catalog's active one of the same name, so the id
        // chosen is the id sent. If the catalog no longer lists it, its id and name are enough for
        // the token.
        if (const auto it = picked.constFind(name); it != picked.constEnd()) {
            if (const auto e = emojis.byId().constFind(*it); e != emojis.byId().constEnd()) return *e;
            CustomEmoji placeholder;
            placeholder.id = *it;
            placeholder.name = name;
            return placeholder;
        }
        return emojis.activeNamed(name);
    };
    return shortcodesToEmojiTokens(body, lookup);
}

// ---- submit -------------------------------------------------------------------------------

void ComposerState::submit() { runSubmit(QPointer<ComposerState>(this)); }

QCoro::Task<void> ComposerState::runSubmit(QPointer<ComposerState> self) {
    if (!self->canSend()) co_return;
    QString body = self->body().trimmed();
    // With an attachment or in a thread the command is not looked for, and "/poll" goes out as
    // ordinary text.
    if (self->canPoll() && self->canAttach()) {
        const QRegularExpressionMatch match = pollCommand().match(body);
        if (match.hasMatch()) {
            auto poll = self->openPoll(match.captured(1).trimmed(), true);
            co_await std::move(poll);
            co_return;
        }
    }
    const QStringList mentions = self->mentionedPeople();
    body = self->withEmojiTokens(body);
    // Custom emoji tokens are longer than the shortcodes typed: the body sent is what counts, and
    // a body over the limit is refused here with everything kept.
    if (body.size() > kMaxSentLength) {
        self->toast(AppLocalizations::of(self).messagesErrorTooLong());
        co_return;
    }
    const bool previews = self->_host && self->_host->previewsOn();
    if (self->_editing) {
        const std::optional<QStringList> links =
            previews ? std::optional<QStringList>(self->_linkPreviews->kept(body)) : std::nullopt;
        auto editing = runEdit(self, self->_editing->id, body, mentions, links);
        co_await std::move(editing);
        co_return;
    }
    const QString tooLarge = AppLocalizations::of(self).filesErrorTooLarge(AppFormats::of(self).fileSize(kMaxVideoBytes));
    // Preparing photos waits: the message stays with the conversation it was written in even when
    // the composer moves to another meanwhile.
    const int target = self->_target;
    const QString conversationId = self->_config.conversationId;
    const std::optional<QString> rootId = self->_config.rootId;
    ComposerHost *host = self->_host;  // await-safe: the screen holding the composer (and so this state) is the host:
                                       // read after a wait once `self` lives
    std::optional<PickedFile> file = self->_file;
    if (file) {
        if (oversizedVideo(*file)) {
            self->toast(tooLarge);
            co_return;
        }
        if (isVideoContentType(file->contentType)) file->compress = false;
    }
    // Everything the message holds is taken before photos are prepared.
    ComposerSend send;
    send.body = body;
    send.replyToId = self->_replyId;
    send.mentions = mentions;
    send.file = file;
    send.image = file ? self->_image : std::nullopt;
    if (previews) send.linkPreviews = self->_linkPreviews->kept(body);
    send.gif = file ? std::nullopt : self->_gif;
    send.alsoToChannel = self->alsoToChannel();
    if (!self->_photos.isEmpty()) {
        for (const PhotoRef &p : self->_photos) {
            if (p->isVideo() && oversizedVideo(p->file())) {
                self->toast(tooLarge);
                co_return;
            }
        }
        // canSend is false while this is set, so a second Enter during the conversion does not
        // send the message twice.
        self->_busy = true;
        Q_EMIT self->changed();
        // The list and the quality choice are copied, so changes during the waits do not reach
        // this message.
        const QList<PhotoRef> list = self->_photos;
        const bool original = self->_original;
        QList<OutgoingPhoto> out;
        try {
            for (const PhotoRef &p : list) {
                auto converting = p->outgoing(false, original);
                OutgoingPhoto converted = co_await std::move(converting);
                out.append(converted);
            }
        } catch (...) {
            if (self) {
                self->_busy = false;
                Q_EMIT self->changed();
                self->errorToast(std::current_exception());
            }
            co_return;
        }
        if (!self) co_return;
        self->_busy = false;
        send.photos = out;
    }
    const bool moved = self->_target != target;
    if (moved) {
        // Sent where it was written; the composer now holds another conversation's text and draft.
        if (!host || !host->send(send)) {
            Q_EMIT self->changed();
            co_return;
        }
        if (!self) co_return;
        if (send.gif) host->noteGifSent(*send.gif);
        // Only the stored draft of the old conversation goes; the text now in the box is not
        // touched.
        self->clearDraft(conversationId, rootId);
        Q_EMIT self->changed();
        co_return;
    }
    // A send the host refuses before storing anything leaves the composer as it is.
    if (!host || !host->send(send)) co_return;
    if (!self) co_return;
    if (send.gif && host) host->noteGifSent(*send.gif);
    self->_linkPreviews->reset();
    if (host) host->typingStopped();
    self->clearText();
    self->_mentionNames.clear();
    self->_mentionOrder.clear();
    self->_pickedEmoji.clear();
    self->pickedEmojiChanged();
    // Clearing the text does not schedule a save, so the stored draft is emptied here, and the
    // pending timers go with it.
    self->clearDraft();
    self->_replyId.reset();
    self->_replyMessage.reset();
    self->_file.reset();
    self->_image.reset();
    self->_gif.reset();
    self->_photos.clear();
    self->_original = false;
    self->_alsoToChannel = false;
    Q_EMIT self->changed();
    Q_EMIT self->focusRequested();
}

QCoro::Task<void> ComposerState::runEdit(QPointer<ComposerState> self, QString messageId, QString body,
                                         QStringList mentions, std::optional<QStringList> links) {
    self->_busy = true;
    Q_EMIT self->changed();
    ComposerHost *host = self->_host;
    std::exception_ptr failure;
    try {
        auto editing = host->edit(messageId, body, mentions, links);
        co_await std::move(editing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    // An edit the full disk refused is kept and stored once there is room: done here too, and
    // the toast says so.
    if (!failure || local_db::isDiskFull(failure)) {
        // The order matters as in cancelMode: restoreDraft waits for this removal and so finds the
        // conversation's own draft, not the finished edit. After a different failure this part is
        // skipped, and mode and text stay for another try.
        self->clearEditDraft();
        self->clearText();
        self->_mentionNames.clear();
        self->_mentionOrder.clear();
        self->_pickedEmoji.clear();
        self->pickedEmojiChanged();
        self->setEditing(std::nullopt);
        Q_EMIT self->changed();
        self->endEditPreviews();
        self->restoreDraft();
    }
    if (failure) self->errorToast(failure);
    self->_busy = false;
    Q_EMIT self->changed();
    Q_EMIT self->focusRequested();
}

QCoro::Task<void> ComposerState::openPoll(QString question, bool fromText) {
    if (!canPoll()) co_return;
    QPointer<ComposerState> self(this);
    ComposerHost *host = _host;  // await-safe: the screen holding the composer (and so this state) is the host: read
                                 // after a wait once `self` lives
    auto sheet = host->openPoll(question);
    const bool sent = co_await std::move(sheet);
    if (!self) co_return;
    if (sent && fromText) {
        host->typingStopped();
        // Set without _programmatic, unlike clearText: onControllerChanged then schedules a draft
        // save, which replaces a stored "/poll" text with nothing.
        self->_controller->setValue(ComposerValue::caretAt(QString(), 0));
        self->_mentionNames.clear();
        self->_mentionOrder.clear();
    }
    Q_EMIT self->focusRequested();
}

// ---- drafts -------------------------------------------------------------------------------

void ComposerState::scheduleDraftSave() {
    // The store is noted with the timer, so the flush writes to the one in use when the text was
    // typed.
    _draftStore = _services.drafts;
    // Each change starts the pause again, while the second timer is left running from the first
    // unsaved change. If the pause were 1 s and the cap 5 s, steady typing would be saved after 5
    // s instead of not at all.
    _draftTimer.reset();
    QPointer<ComposerState> self(this);
    _draftTimer = _services.timers->oneShot(kDraftDelay, [self] {
        if (self) self->flushDraft();
    });
    // A steady burst of keys is saved all the same, at least this often.
    if (!_draftCapTimer) {
        _draftCapTimer = _services.timers->oneShot(kDraftCap, [self] {
            if (self) self->flushDraft();
        });
    }
}

bool ComposerState::draftSavePending() const { return _draftTimer && _draftTimer->isActive(); }

void ComposerState::flushDraft() { flushDraft(_config.conversationId, _config.rootId); }

void ComposerState::flushDraft(const QString &conversationId, const std::optional<QString> &rootId) {
    _draftCapTimer.reset();
    // A timer object marks unsaved changes, and one that has fired still counts until it is reset
    // here. So calls from switchTo, the destructor or flushRequested write nothing when there is
    // nothing new.
    if (!_draftTimer || !_draftStore) return;
    _draftTimer.reset();
    // During an edit the edit's own draft is written, and the conversation's stored draft stays
    // for restoreDraft to bring back later.
    if (_editing) {
        saveEditDraft(_draftStore, conversationId, rootId, MessageEditDraft{_editing->id, body(), mentionedPeople()},
                      _config.currentUserId);
        return;
    }
    MessageDraft draft = currentDraft();
    draft.parentId = rootId;
    saveDraft(_draftStore, conversationId, draft, _config.currentUserId);
}

void ComposerState::clearEditDraft() {
    _draftTimer.reset();
    _draftCapTimer.reset();
    if (_services.drafts) {
        saveEditDraft(_services.drafts, _config.conversationId, _config.rootId, std::nullopt, _config.currentUserId);
    }
}

QCoro::Task<void> ComposerState::saveEditDraft(std::shared_ptr<ComposerDraftStore> store, QString conversationId,
                                               std::optional<QString> rootId, std::optional<MessageEditDraft> edit,
                                               std::optional<QString> owner) {
    // Counted before the first wait, so a restoreDraft called right after sees it.
    DraftSaves::instance().started();
    // The id, the text and a full copy are taken first, because the arguments are moved into the
    // store's call below.
    const QString id = unstoredDraftId(conversationId, rootId, true);
    const QString text = edit ? edit->body : QString();
    const HeldDraft whole{QString(), edit, std::nullopt};
    std::exception_ptr failure;
    try {
        auto saving = store->saveEditDraft(std::move(conversationId), std::move(rootId), std::move(edit));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
        logSafe(QStringLiteral("composer: saving the edit failed"), failure);
    }
    followDraftSave(id, failure, text, local_db::UnstoredKind::messageEdit, owner, whole);
    // Reached after success and failure alike; a start without its finish would keep restoreDraft
    // waiting.
    DraftSaves::instance().finished();
}

MessageDraft ComposerState::currentDraft() const {
    MessageDraft draft;
    draft.body = body();
    draft.parentId = _config.rootId;
    draft.replyToId = _replyId;
    draft.mentions = mentionedPeople();
    return draft;
}

QCoro::Task<void> ComposerState::saveDraft(std::shared_ptr<ComposerDraftStore> store, QString conversationId,
                                           MessageDraft draft, std::optional<QString> owner) {
    // Counted until written: closing the app waits for it (the composer may be gone already).
    DraftSaves::instance().started();
    const QString id = unstoredDraftId(conversationId, draft.parentId, false);
    const QString text = draft.body;
    const local_db::UnstoredKind kind = draft.parentId ? local_db::UnstoredKind::reply : local_db::UnstoredKind::draft;
    const HeldDraft whole{QString(), std::nullopt, draft};
    std::exception_ptr failure;
    try {
        auto saving = store->saveDraft(std::move(conversationId), std::move(draft));
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
        logSafe(QStringLiteral("composer: saving the draft failed"), failure);
    }
    followDraftSave(id, failure, text, kind, owner, whole);
    DraftSaves::instance().finished();
}

void ComposerState::clearDraft() {
    _draftTimer.reset();
    _draftCapTimer.reset();
    clearDraft(_config.conversationId, _config.rootId);
}

void ComposerState::clearDraft(const QString &conversationId, const std::optional<QString> &rootId) {
    if (!_services.drafts) return;
    MessageDraft empty;
    empty.parentId = rootId;
    // Saving an empty draft clears the stored one. Through followDraftSave its blank text also
    // lets go of a copy held in memory, even when the write fails.
    saveDraft(_services.drafts, conversationId, empty, _config.currentUserId);
}

QCoro::Task<void> ComposerState::restoreDraft() {
    QPointer<ComposerState> self(this);
    // Numbers this restore: a later one, or continueFrom, raises the count, and this one then
    // leaves the composer's content alone.
    const int generation = ++_restoreGeneration;
    // A draft still being written (the composer of the same thread that went just now, as the
    // thread moved between panel and page) is read once it is there, not the one from before.
    while (DraftSaves::instance().running() > 0) {
        // The count is looked at again after each signal, since a new save may have started before
        // this coroutine goes on.
        co_await nextSignal(&DraftSaves::instance(), &DraftSaves::idle);
        if (!self) co_return;
    }
    std::optional<MessageEditDraft> edit;
    std::optional<MessageDraft> draft;
    try {
        if (_services.drafts) {
            auto reading = _services.drafts->editDraft(_config.conversationId, _config.rootId);
            edit = co_await std::move(reading);
            if (!self) co_return;
        }
        // An edit goes before the ordinary draft, which is not even read in that case.
        if (!edit) {
            auto loading = loadComposerDraft(self->_services.drafts, self->_config.conversationId, self->_config.rootId);
            draft = co_await std::move(loading);
        }
    } catch (...) {
        // A failed read goes on below as if nothing were stored, so a draft held in memory can
        // still come back.
        logSafe(QStringLiteral("composer: reading the draft failed"));
    }
    if (!self) co_return;
    ++self->_restoresDone;
    // What the full disk kept from the store is newer than what the store has: it comes back
    // where it was typed, and is saved again (stored once there is room).
    bool fromMemory = false;
    const QString &conversationId = self->_config.conversationId;
    if (const auto held =
            heldDraftOf(unstoredDraftId(conversationId, self->_config.rootId, true), self->_config.currentUserId);
        held && held->edit) {
        // A held edit replaces a stored edit or draft. A held ordinary draft is used only where
        // there is no edit, stored or held.
        edit = held->edit;
        fromMemory = true;
    } else if (const auto heldText = heldDraftOf(unstoredDraftId(conversationId, self->_config.rootId, false),
                                                 self->_config.currentUserId);
               !edit && heldText && heldText->draft) {
        draft = heldText->draft;
        fromMemory = true;
    }
    if (edit && generation == self->_restoreGeneration && self->_controller->text().isEmpty() && !self->_replyId &&
        !self->_editing) {
        self->resumeEdit(*edit);
        // The text was set by the code, which schedules nothing, so a draft from memory needs this
        // call to be written to the store again.
        if (fromMemory) self->scheduleDraftSave();
        co_return;
    }
    // Anything the user started meanwhile wins, and so does a newer restore.
    if (!draft || generation != self->_restoreGeneration || !self->_controller->text().isEmpty() ||
        self->_replyId || self->_editing) {
        Q_EMIT self->changed();
        co_return;
    }
    self->_replyId = draft->replyToId;
    self->_replyMessage.reset();
    self->_mentionNames.clear();
    self->_mentionOrder.clear();
    for (const QString &id : draft->mentions) {
        for (const ComposerMember &m : self->_config.members) {
            if (m.userId == id) {
                self->_mentionNames.insert(id, m.displayName);
                self->_mentionOrder.append(id);
            }
        }
    }
    self->_programmatic = true;
    self->setBody(draft->body);
    self->_programmatic = false;
    if (fromMemory) self->scheduleDraftSave();
    Q_EMIT self->changed();
}

}  // namespace vantery::composer
