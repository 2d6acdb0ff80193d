#pragma once

// The message input under a timeline: completion popup, mode bar, preview and attachment strips,
// the "also send" toggle and the box with its "more" menu, field, GIF, emoji and send buttons.
// The host (conversation view, thread panel) gives it the conversation, the services and the
// host interface that receives sends and edits.

#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/features/messages/application/composer/composer_state.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QToolButton;
class QVBoxLayout;

namespace vantery::files {
class FilePasteTarget;
}

namespace vantery::composer {

class ComposerTextField;
class ComposerFormatToolbar;
class ComposerPhotoStrip;
class QueuedAttachmentChip;
class MediaQualityControl;
class ComposerLinkPreviewStrip;

// Widgets of the features above this one, which the app's conversation host gives the composer:
// the GIF button and the attached GIF's chip with its picture, and the emoji completion list with
// custom emoji pictures. Each may be left empty (a plain button, title or list stands in).
struct ComposerParts {
    // A button that calls `pressed` with its global rectangle.
    std::function<QWidget *(QWidget *parent, std::function<void(QRect)> pressed)> gifButton;
    std::function<QWidget *(const MessageGif &gif, QWidget *parent, std::function<void()> remove)> gifChip;
    // The list, and how it shows the current suggestions with one highlighted.
    std::function<QWidget *(QWidget *parent, std::function<void(const EmojiSuggestion &)> pick)> emojiList;
    std::function<void(QWidget *list, const QList<EmojiSuggestion> &suggestions, int selected)> showEmoji;
    // The picture of a mention row's member or app by its id and picture key; the row shows
    // initials until it comes, and keeps them when it fails or is null.
    std::function<QCoro::Task<QImage>(bool app, QString id, QString avatarKey)> mentionPicture;
    // Registers a dialog the composer opens (a photo's description) with the exits: its fields
    // keep what was typed under `key` (keepTypedFields). None: kept by nothing.
    std::function<void(QWidget *form, QString key)> keepTyped;
};

class Composer : public QWidget {
    Q_OBJECT
public:
    // The completion list shown under the field: "none", "mention", "emoji" or "work", and its rows.
    QString popupKindName() const;
    int popupRows() const;

    Composer(ComposerConfig config, ComposerServices services, ComposerHost *host, QWidget *parent = nullptr,
             ComposerParts parts = {});
    ~Composer() override;

    ComposerState &state() { return *_state; }
    ComposerTextField *field() const { return _field; }

    // A key the user typed while the message list had focus.
    void typeFromTimeline(const QString &text);
    void focusField();
    void switchTo(QString conversationId, std::optional<QString> rootId);
    void setComposerEnabled(bool enabled);
    void startEdit(const Message &message) { _state->startEdit(message); }
    void startReply(const Message &message) { _state->startReply(message); }
    // Files dropped on the host view.
    bool acceptsFiles() const { return _state->acceptsFiles(); }
    QCoro::Task<void> takeDropped(QList<files::OfferedFileRef> files);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void sync();
    void syncPopup();
    // The icon of a mention row: the picture once loaded, else initials (and the picture asked for).
    QIcon mentionIcon(const ComposerState::MentionEntry &entry);
    static QCoro::Task<void> takeMentionPicture(QPointer<Composer> self, QString key, QCoro::Task<QImage> loading);
    void syncToolbar();
    void syncBox();
    // The colours the composer's own parts take from the theme, again after a theme change.
    void syncThemeColors();
    // The theme the colours above were taken from.
    std::shared_ptr<const void> _themeSeen;
    // What the send button's icon was last made from. Sync runs on every keystroke and on the
    // clear after a send, and an icon is four pixmaps drawn anew, so it is set only when it
    // changes (the box's look states repolish only on a change too).
    int _sendGlyph = -1;  // the KitGlyph the send button shows
    bool onFieldKey(QKeyEvent *event);
    bool onFieldFiles(const QMimeData *mime);
    void openMore();
    void attach();
    void pickMedia();
    void insertEmoji();
    void insertCodeBlock();
    void describe(const PhotoRef &photo);
    QString replyName(const Message &message) const;

    static QCoro::Task<void> runEmoji(QPointer<Composer> self);
    static QCoro::Task<void> runPickMedia(QPointer<Composer> self, int room);
    files::FilePasteTarget *_paste = nullptr;
    static QCoro::Task<void> runCodeBlock(QPointer<Composer> self);
    static QCoro::Task<void> runDescribe(QPointer<Composer> self, PhotoRef photo);

    ComposerState *_state;
    ComposerTextField *_field = nullptr;
    QListWidget *_popup = nullptr;
    enum class PopupKind { none, mention, emoji, work } _popupKind = PopupKind::none;
    QHash<QString, QImage> _mentionPictures;
    QSet<QString> _mentionPicturesAsked;
    QFrame *_modeBar = nullptr;
    QLabel *_modeIcon = nullptr;
    QLabel *_modeTitle = nullptr;
    QLabel *_modeSubtitle = nullptr;
    ComposerLinkPreviewStrip *_previewStrip = nullptr;
    QueuedAttachmentChip *_fileChip = nullptr;
    ComposerPhotoStrip *_photoStrip = nullptr;
    MediaQualityControl *_quality = nullptr;
    ComposerParts _parts;
    QFrame *_gifChip = nullptr;
    QLabel *_gifTitle = nullptr;
    QWidget *_gifPicture = nullptr;  // the parts' chip of the GIF shown
    std::optional<MessageGif> _gifShown;
    QWidget *_emojiList = nullptr;
    QWidget *_gifPart = nullptr;
    QCheckBox *_alsoToChannel = nullptr;
    QFrame *_box = nullptr;
    QToolButton *_more = nullptr;
    QToolButton *_gifButton = nullptr;  // the plain button, without the parts'
    QToolButton *_emojiButton = nullptr;
    QToolButton *_send = nullptr;
    // Lives on the window, which may go first.
    QPointer<ComposerFormatToolbar> _toolbar;
    QList<PhotoRef> _shownPhotos;
};

}  // namespace vantery::composer
