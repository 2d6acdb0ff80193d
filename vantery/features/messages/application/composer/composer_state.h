#pragma once

// The composer's state: the text with its chips, the mode (plain, reply, edit), the attachments
// waiting to be sent (one file, up to 10 photos and videos, or one GIF), the completion popups,
// the link previews of the text and the draft of the conversation or thread. It never writes a
// message itself: submit hands the finished body and its parts to the host.

#include <QCoroTask>
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QStringList>
#include <QtGui/QRgb>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_draft.h"
#include "vantery/core/models/chat/message_gif.h"
#include "vantery/core/models/chat/work_keys.h"
#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/models/emoji/emoji_text.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/messages/application/composer/composer_files.h"
#include "vantery/features/messages/application/composer/composer_link_previews.h"
#include "vantery/features/messages/application/composer/markdown_editing_controller.h"

namespace vantery {
class Timer;
class TimerFactory;
}  // namespace vantery

namespace vantery::composer {

// A member the composer can mention and name.
struct ComposerMember {
    QString userId;
    QString displayName;
    bool active = true;
    std::optional<QString> avatarKey;  // the member's picture in the organisation, if any
    std::optional<QString> email;      // what tells two members of the same name apart
};

// An app of the conversation that can be mentioned: its id and its name as the app supplied it.
struct ComposerApp {
    QString id;
    QString name;
    std::optional<QString> avatarKey;
    friend bool operator==(const ComposerApp &, const ComposerApp &) = default;
};

// A personal agent of the organisation (not deleted) with its owner, for the mention popup.
struct ComposerAgent {
    QString id;
    QString name;
    std::optional<QString> avatarKey;
    std::optional<QString> ownerUserId;
    bool disabled = false;
    friend bool operator==(const ComposerAgent &, const ComposerAgent &) = default;
};

// A work item or initiative offered for the key being typed; picking it inserts `key`.
struct ComposerWorkKey {
    QString id;
    QString key;
    QString title;
    bool initiative = false;
    // The dot of an item's status category; none for an initiative.
    std::optional<QRgb> statusColor;
    friend bool operator==(const ComposerWorkKey &, const ComposerWorkKey &) = default;
};

// Items first, then initiatives; `fromDevice` when they come from the device, not the server.
struct ComposerWorkKeys {
    QList<ComposerWorkKey> keys;
    bool fromDevice = false;
    friend bool operator==(const ComposerWorkKeys &, const ComposerWorkKeys &) = default;
};

// What submit hands over for a new message.
struct ComposerSend {
    QString body;
    std::optional<QString> replyToId;
    QStringList mentions;
    std::optional<PickedFile> file;
    std::optional<ImageMeta> image;
    std::optional<QList<OutgoingPhoto>> photos;
    std::optional<QStringList> linkPreviews;
    std::optional<MessageGif> gif;
    bool alsoToChannel = false;
};

// The screen the composer sits in: where messages go and the pickers it opens.
class ComposerHost {
public:
    virtual ~ComposerHost() = default;
    // Not awaited: the host's timeline shows the send's progress. False when the host refused
    // the message before storing anything (the composer then keeps it).
    virtual bool send(ComposerSend message) = 0;
    // Awaited; a failure is shown and the edit stays.
    virtual QCoro::Task<void> edit(QString messageId, QString body, QStringList mentions,
                                   std::optional<QStringList> linkPreviews) = 0;
    virtual void typing(const QString &) {}
    virtual void typingStopped() {}
    virtual std::optional<Message> lookupMessage(const QString &) const { return std::nullopt; }
    // The conversation's apps that can be mentioned; they go as mention links, never as member ids.
    virtual QList<ComposerApp> mentionableApps() const { return {}; }
    // The organisation's personal agents, asked only when the composer allows agent mentions.
    virtual QList<ComposerAgent> personalAgents() const { return {}; }
    virtual void editingChanged(const std::optional<Message> &) {}
    // Polls: none means no poll entry anywhere. Returns whether a poll was sent.
    virtual bool pollsAvailable() const { return false; }
    virtual QCoro::Task<bool> openPoll(QString question);
    // GIFs: the picker anchored at a global rectangle.
    virtual bool gifsAvailable() const { return false; }
    virtual QCoro::Task<std::optional<MessageGif>> pickGif(QRect anchor);
    virtual void noteGifSent(const MessageGif &) {}
    // The emoji picker: an emoji, a custom emoji token, or none when dismissed.
    virtual QCoro::Task<std::optional<QString>> pickEmoji(QRect anchor);
    // Work keys: the projects feature, the channel's project and the suggestions for a query.
    virtual bool projectsOn() const { return false; }
    virtual std::optional<QString> channelProjectId() const { return std::nullopt; }
    virtual QCoro::Task<ComposerWorkKeys> suggestWorkKeys(WorkKeyQuery query, std::optional<QString> projectId);
    // Link previews: both the user's setting and the organisation's switch.
    virtual bool previewsOn() const { return true; }
};

struct ComposerServices {
    std::shared_ptr<TimerFactory> timers;            // real timers when null
    std::shared_ptr<ComposerDraftStore> drafts;      // null: no drafts kept
    std::shared_ptr<ComposerPreviewFetcher> previews;  // null: previews never asked
    std::shared_ptr<ComposerPreviewRules> previewRules;
    ComposerPreviewImages previewImages;  // none: preview cards show without pictures
    std::function<CustomEmojiCatalog()> emojiCatalog;
    std::function<void(const QString &)> toast;
    std::function<void(std::exception_ptr)> errorToast;
    // Reading offered files; the checks of readOfferedAttachment by default.
    std::function<QCoro::Task<PickedFile>(files::OfferedFileRef)> readFile;
};

struct ComposerConfig {
    QString conversationId;
    std::optional<QString> rootId;
    bool enabled = true;
    QList<ComposerMember> members;
    std::optional<QString> currentUserId;
    bool showAlsoToChannel = false;
    std::optional<QString> channelName;
    std::optional<QString> hint;
    // The member's own personal agents are offered as mentions; another member's is shown as
    // theirs and never inserted.
    bool allowAgentMentions = false;
};

enum class ComposerKey { enter, escape, tab, up, down, other };

class ComposerState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDraftDelay{400};
    // The longest a draft waits while keys keep coming.
    static constexpr std::chrono::milliseconds kDraftCap{2000};
    static constexpr std::chrono::milliseconds kWorkKeyDelay{200};

    ComposerState(ComposerConfig config, ComposerServices services, ComposerHost *host, QObject *parent = nullptr);
    ~ComposerState() override;

    const ComposerConfig &config() const { return _config; }
    MarkdownEditingController &controller() { return *_controller; }
    const MarkdownEditingController &controller() const { return *_controller; }
    ComposerLinkPreviews &linkPreviews() { return *_linkPreviews; }
    ComposerHost *host() const { return _host; }
    const ComposerServices &services() const { return _services; }

    // Inputs that change while the composer stays.
    void setEnabled(bool enabled);
    void setMembers(QList<ComposerMember> members);
    // Moves the composer to another conversation or thread: the old draft is saved under the
    // old ids first, then everything is cleared and the new draft restored.
    void switchTo(QString conversationId, std::optional<QString> rootId);

    // Mode.
    const std::optional<Message> &editing() const { return _editing; }
    const std::optional<QString> &replyToId() const { return _replyId; }
    std::optional<Message> replyTo() const;
    void startEdit(const Message &message);
    void startReply(const Message &message);
    void cancelMode();

    // Attachments.
    const std::optional<PickedFile> &file() const { return _file; }
    const std::optional<ImageMeta> &imageMeta() const { return _image; }
    const QList<PhotoRef> &photos() const { return _photos; }
    const std::optional<MessageGif> &gif() const { return _gif; }
    bool original() const { return _original; }
    void setOriginal(bool original);
    bool busy() const { return _busy; }
    bool alsoToChannelChoice() const { return _alsoToChannel; }
    void setAlsoToChannel(bool on);
    // A thread composer outside edit mode whose choice is on.
    bool alsoToChannel() const;

    bool canSend() const;
    bool canAttach() const;
    bool canPoll() const;
    bool photosAllowed() const;
    bool acceptsFiles() const;
    std::optional<MediaQualityScope> qualityScope() const;

    // Files from drops, pastes, the keyboard (photos false) and the file dialog (photos false).
    QCoro::Task<void> takeFiles(QList<OfferedFile> files, bool photos = true);
    QCoro::Task<void> takeOffered(QList<files::OfferedFileRef> files, bool photos = true);
    QCoro::Task<void> startUpload(PickedFile file);
    QCoro::Task<void> addPhotos(QList<OfferedFile> files);
    QCoro::Task<void> addOfferedPhotos(QList<files::OfferedFileRef> files);
    // A file the file picker already checked and prepared; its refusals are shown as toasts.
    QCoro::Task<void> takePicked(std::function<QCoro::Task<std::optional<files::PickedFile>>()> pick);
    void removePhoto(const PhotoRef &photo);
    void removeAttachment();
    void describePhoto(const PhotoRef &photo, const QString &text);
    void setGif(MessageGif gif);

    // Text.
    void typeFromTimeline(const QString &text);
    void insertNewline();
    void insertText(const QString &text);
    void format(MdFormat format);
    void applyLink(const QString &url);
    void cancelLink();
    bool linkEditing() const { return _linkEditing; }
    void insertCodeBlock(const std::optional<QString> &language);
    // Text put in was cut to keep the message within the limit: the user is told.
    void sayInputCut() const;
    // An emoji from the picker: a custom emoji token becomes its shortcode.
    void insertPickedEmoji(const QString &emoji);

    // Keys before the field sees them; true when the composer handled the key.
    bool onKey(ComposerKey key, bool shift);
    bool onFormatKey(int key, int modifiers, bool autoRepeat);

    // Popups.
    const std::optional<MentionQuery> &mentionQuery() const { return _mentionQuery; }
    struct MentionEntry {
        enum class Kind { member, app, agentNotYours };
        Kind kind = Kind::member;
        QString id;
        QString name;
        std::optional<QString> avatarKey;
        std::optional<QString> ownerUserId;  // another member's agent: whose it is
        std::optional<QString> email;        // a member's, shown under the name
    };
    QList<MentionEntry> mentionCandidates() const;
    int mentionIndex() const { return _mentionIndex; }
    QList<EmojiSuggestion> emojiSuggestionsNow() const;
    int emojiIndex() const { return _emojiIndex; }
    const QList<ComposerWorkKey> &workSuggestions() const { return _workSuggestions.keys; }
    bool workFromDevice() const { return _workSuggestions.fromDevice; }
    int workIndex() const { return _workIndex; }
    bool workOpen() const;
    void pickMention(const MentionEntry &entry);
    void pickEmoji(const EmojiSuggestion &suggestion);
    void pickWorkKey(const QString &key);
    bool inCode() const { return _inCode; }

    // Submit from the send button or Enter.
    void submit();
    QCoro::Task<void> openPoll(QString question = {}, bool fromText = false);
    QCoro::Task<void> pickGif(QRect anchor);

    // Drafts.
    void scheduleDraftSave();
    void flushDraft();
    void flushDraft(const QString &conversationId, const std::optional<QString> &rootId);
    bool draftSavePending() const;
    QCoro::Task<void> restoreDraft();
    MessageDraft currentDraft() const;
    QStringList mentionedPeople() const;
    QString body() const;

    // For tests: the last restore has finished.
    int restoresDone() const { return _restoresDone; }

Q_SIGNALS:
    void changed();
    void focusRequested();

private:
    void onControllerChanged();
    void setProgrammatic(const ComposerValue &value);
    void setBody(const QString &body);
    void clearText();
    void clearDraft();
    void clearEditDraft();
    void resumeEdit(const MessageEditDraft &edit);
    void continueFrom(const ComposerState &going);
    void clearDraft(const QString &conversationId, const std::optional<QString> &rootId);
    void endEditPreviews();
    void setEditing(std::optional<Message> message);
    void updateWorkQuery(std::optional<int> caret);
    void followCode();
    void toast(const QString &text) const;
    void errorToast(std::exception_ptr error) const;
    QString withEmojiTokens(const QString &body) const;
    CustomEmojiCatalog catalog() const;
    void replaceSelection(const QString &insert);
    void pickedEmojiChanged();
    // Sets a programmatic edit unless it grows the sent length over the limit.
    bool setWithinLimit(const ComposerValue &next);

    static QCoro::Task<void> runSubmit(QPointer<ComposerState> self);
    static QCoro::Task<void> runEdit(QPointer<ComposerState> self, QString messageId, QString body,
                                     QStringList mentions, std::optional<QStringList> links);
    // `owner`: the account typing, whose text a full disk keeps in memory.
    static QCoro::Task<void> saveDraft(std::shared_ptr<ComposerDraftStore> store, QString conversationId,
                                       MessageDraft draft, std::optional<QString> owner);
    static QCoro::Task<void> saveEditDraft(std::shared_ptr<ComposerDraftStore> store, QString conversationId,
                                           std::optional<QString> rootId, std::optional<MessageEditDraft> edit,
                                           std::optional<QString> owner);
    static QCoro::Task<void> fetchWorkKeys(QPointer<ComposerState> self, WorkKeyQuery query, int request);

    ComposerConfig _config;
    ComposerServices _services;
    ComposerHost *_host;
    MarkdownEditingController *_controller;
    ComposerLinkPreviews *_linkPreviews;

    QHash<QString, QString> _mentionNames;  // user id -> display name, in pick order below
    QStringList _mentionOrder;
    QHash<QString, QString> _pickedEmoji;   // custom emoji name -> id
    std::optional<QString> _replyId;
    std::optional<Message> _replyMessage;
    std::optional<Message> _editing;

    std::optional<PickedFile> _file;
    std::optional<ImageMeta> _image;
    QList<PhotoRef> _photos;
    std::optional<MessageGif> _gif;
    bool _original = false;
    bool _busy = false;
    bool _alsoToChannel = false;
    bool _programmatic = false;
    bool _linkEditing = false;
    std::optional<ComposerValue> _linkSaved;
    bool _inCode = false;

    std::optional<MentionQuery> _mentionQuery;
    int _mentionIndex = 0;
    std::optional<EmojiQuery> _emojiQuery;
    int _emojiIndex = 0;
    std::optional<WorkKeyQuery> _workQuery;
    std::optional<WorkKeyQuery> _workDismissed;
    ComposerWorkKeys _workSuggestions;
    int _workIndex = 0;
    int _workRequest = 0;
    std::unique_ptr<Timer> _workTimer;

    std::unique_ptr<Timer> _draftTimer;
    std::unique_ptr<Timer> _draftCapTimer;
    std::shared_ptr<ComposerDraftStore> _draftStore;  // captured when the save was scheduled
    int _restoreGeneration = 0;
    int _target = 0;  // raised whenever the composer moves to another conversation or thread
    int _restoresDone = 0;
};

}  // namespace vantery::composer
