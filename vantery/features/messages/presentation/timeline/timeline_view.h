#pragma once

// The painted message list: one scroll area over a row model fed by the timeline's states. Each
// row keeps its measured height and, while near the viewport, its laid-out tile (keyed by the
// row's revision, the width, the layout and the theme); rows never laid out use an estimate that
// is corrected when they are measured. The view stays pinned to the bottom or to an anchor row,
// so a page prepended above, a trim or a corrected height never moves what the user sees.
// Hit areas of the tiles drive the cursor, tooltips, clicks and the accessibility answers.

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QMenu>
#include <functional>
#include <memory>
#include <vector>

#include "vantery/core/theme/theme.h"
#include "vantery/features/messages/presentation/timeline/message_tile.h"
#include "vantery/l10n/app_formats.h"

class QFrame;
class QPushButton;
class QToolButton;

namespace vantery::timeline {

// The formats of the localisation scope around `context`, or English outside any.
AppFormats formatsAt(const QObject *context);

class TimelineView final : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kLoadMargin = 400;
    static constexpr int kEstimatedRowHeight = 56;
    static constexpr int kEdgeHeight = 44;
    static constexpr int kHighlightMs = 2000;
    static constexpr int kScrollAnimationMs = 250;
    static constexpr int kToolbarHideMs = 300;
    static constexpr int kLongPressMs = 500;

    explicit TimelineView(QWidget *parent = nullptr);
    ~TimelineView() override;

    // Inputs. Each change re-lays out only the rows it touches.
    void setState(const messages::ConversationViewState &state);
    void setContext(MessageListContext context);
    void setLayoutMode(MessageLayout layout);
    void setTheme(ThemePtr theme);
    void setFormats(const AppFormats &formats);
    void setEmoji(std::shared_ptr<const CustomEmojiSource> emoji);
    // Work keys become chips with the looks of this source; none: plain text.
    void setWorkRefs(std::shared_ptr<WorkRefChipSource> refs);
    const std::shared_ptr<WorkRefChipSource> &workRefs() const { return _workRefs; }
    void setPins(QHash<QString, PinInfo> pins);
    void setMedia(std::shared_ptr<const TimelineMediaSource> media);
    const TimelineMediaSource &media() const { return *_media; }
    void setEmptyText(std::optional<QString> text);
    // What other features paint inside rows (link previews, GIFs, poll cards).
    void setRowContents(RowContentSources sources);
    const RowContentSources &rowContents() const { return _contents; }
    void setThreadOpener(bool available) { _threadOpener = available; }
    void setOnType(std::function<void(const QString &)> onType) { _onType = std::move(onType); }
    // Where Escape goes when it has nothing to clear (the composer).
    void setOnEscape(std::function<void()> onEscape) { _onEscape = std::move(onEscape); }
    // Whether an app is an agent of the user (for deleting its posts).
    void setOwnsApp(std::function<bool(const QString &appId)> ownsApp) { _ownsApp = std::move(ownsApp); }

    const messages::ConversationViewState &state() const { return _state; }
    const MessageListContext &context() const { return _context; }
    MessageLayout layoutMode() const { return _layout; }

    // Scrolling.
    bool isPinnedToBottom() const { return _pinned; }
    void scrollToBottom();
    // The page asked for through `olderWanted` or `newerWanted` has finished loading (or was
    // already loading): asks again if the view still sits at that end.
    void olderSettled();
    void newerSettled();
    // The control at the bottom edge while the user is a screen or more above the newest
    // message or the list is detached: "Jump to latest", or "N new messages" when some came.
    QPushButton *jumpControl() const { return _jump; }
    // What the control and Ctrl+End do: back to the live end.
    void jumpToLatest();
    // Animates the row into the middle of the view; false when the id is not in the list.
    bool scrollToMessage(const QString &id, bool animate = true, qreal alignment = 0.5);
    // Places a row's top at the viewport's bottom edge (a list drawn around a new centre).
    bool placeAtBottom(const QString &id);
    void highlight(const QString &id);
    std::optional<QString> highlightedId() const { return _highlightId; }
    // The message a jump landed on, held in view until the user scrolls.
    std::optional<QString> landedId() const { return _landingId; }
    int scrollValue() const;
    int scrollMaximum() const;
    void setScrollValue(int value);
    // The content's y of a row's top, or -1.
    int rowTop(const QString &id) const;
    // The rows that intersect the viewport, oldest first.
    QStringList visibleRowIds() const;
    int rowCount() const { return int(_rows.size()); }
    // The height of everything the list draws (a host that fits the list to its rows).
    int contentHeight() const;
    // Measures a row again after its body changed size (a folded code block), keeping the view.
    void refreshRow(const QString &id);
    // The laid-out tile of a row near the viewport, or null.
    MessageTile *tileFor(const QString &id);
    int laidOutCount() const;
    // The real widgets placed over visible rows now, and how many the pool holds in all.
    QList<QWidget *> rowWidgets() const;
    // Those placed over one message's row (its card), and a keyboard way into their controls:
    // the first (or last) control of the current message's widgets takes the focus.
    QList<QWidget *> rowWidgetsOf(const QString &id) const;
    // The painted parts of a laid-out row that a screen reader lists (a link card, its buttons),
    // and a press on one of them, as a click on it does.
    std::vector<RowContentAccessiblePart> rowPartsOf(const QString &id) const;
    bool pressPart(const QString &id, const QString &key);
    bool focusRowWidgets(bool last);
    int pooledWidgetCount() const { return int(_pool.size()); }

    // Painted keys ("message-<id>", "retry-<id>", "older-retry", ...): rectangle in viewport
    // coordinates, enabled state and tooltip; none when the key is not painted now. Real
    // widgets of the view (the hover toolbar's buttons) answer by their object name.
    std::optional<QRect> keyRect(const QString &key) const;
    // A message row's rectangle in the viewport while it shows, found from its own row alone (a
    // reader asks it once per character of the body).
    std::optional<QRect> messageRect(const QString &id) const;
    bool keyEnabled(const QString &key) const;
    QString keyTooltip(const QString &key) const;
    // The accessible label of a row, and the text a screen reader reads as its body.
    QString rowLabel(const QString &id) const;
    QString rowText(const QString &id) const;
    // The names of the buttons on a row's "Not sent" line (Retry, Discard or Delete, Copy text),
    // none for a row that was sent; doNotSentAction presses one by its name.
    QStringList notSentActions(const QString &id) const;
    bool doNotSentAction(const QString &id, const QString &name);

    // The message the keyboard is on (Up, Down, Home, End), drawn with the focus ring while the
    // keyboard moves the focus; the menu key opens its menu.
    std::optional<QString> currentMessageId() const { return _currentId; }
    void setCurrentMessage(QString id);
    // The current message's painted part the keyboard is on (Right and Left go along the parts a
    // reader lists, in drawn order; Return or Space press it as its click does); empty: the row.
    QString currentPartKey() const { return _partKey; }

    // Selection across messages.
    QString selectionText() const;
    void selectAll();
    void clearSelection();
    bool hasSelection() const;
    // Selects [from, to) of a row's first text section (for tests and keyboard use).
    void selectInRow(const QString &id, int from, int to);
    void extendSelectionTo(const QString &id, int position);
    void copySelection();

    // Menus.
    void openMenuFor(const QString &id, std::optional<QPoint> globalPos = std::nullopt);
    QMenu *openMenu() const { return _menu; }
    std::optional<QString> menuMessageId() const { return _menuMessageId; }
    QFrame *hoverToolbar() const { return _toolbar; }
    std::optional<QString> toolbarMessageId() const { return _toolbarId; }
    std::optional<MessagePermissions> permissionsOf(const QString &id) const;
    // The reaction groups of a message as its chips show them.
    QList<ReactionGroup> reactionGroupsOf(const QString &id) const;

    // The menu shown for a message without a selectable timeline around it.
    void showActionSheet(const QString &id);

Q_SIGNALS:
    void olderWanted();
    void newerWanted();
    void settleWanted();
    void olderRetryRequested();
    void newerRetryRequested();
    void retryRequested(const QString &id);
    void discardRequested(const QString &id);
    void actionRequested(const QString &id, const vantery::timeline::MessageAction &action);
    void bodyActionActivated(const QString &id, const vantery::BodyAction &action);
    void jumpRequested(const QString &id);
    void reactorsRequested(const QString &id, const vantery::ReactionGroup &group);
    void copied(const QString &text);
    void scrolled();
    // A detached list wants its timeline back at the live window.
    void latestWanted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class RowKind { message, olderEdge, newerEdge };
    struct Row {
        RowKind kind = RowKind::message;
        QString id;
        int index = -1;  // into the timeline's messages
        quint64 revision = 0;
        size_t extras = 0;
        int height = kEstimatedRowHeight;
        bool measured = false;
        std::shared_ptr<MessageTile> tile;
        quint64 tileRevision = 0;
        quint64 tileEnv = 0;
        qint64 lastUse = 0;
    };
    struct TextPoint {
        int row = -1;
        int section = 0;
        int pos = 0;
        bool operator<(const TextPoint &o) const {
            if (row != o.row) return row < o.row;
            if (section != o.section) return section < o.section;
            return pos < o.pos;
        }
        bool operator==(const TextPoint &o) const = default;
    };
    struct Anchor {
        QString id;
        int offset = 0;  // row top minus scroll value
        int index = -1;
    };

    TileInput inputFor(int index) const;
    TileEnv env() const;
    quint64 envKey() const;
    size_t extrasOf(int index) const;
    MessageTile *tileOf(Row &row);
    MessageTile *tileOf(int rowIndex) { return tileOf(_rows[size_t(rowIndex)]); }
    const MessageTile *tileIfLaidOut(int rowIndex) const;
    // The same with the environment's key worked out once for a walk over many rows.
    const MessageTile *tileIfLaidOut(int rowIndex, quint64 env) const;
    void rebuildTops();
    int paddingTop() const;
    int rowIndexAt(int contentY) const;
    int rowIndexOf(const QString &id) const;
    Anchor captureAnchor() const;
    void restoreAnchor(const Anchor &anchor);
    void applyScroll(int value);
    void layoutVisible();
    void dropFarTiles(int first, int last);
    void updateScrollRange();
    void checkEdges();
    void invalidateTiles();
    void paintEdge(QPainter &p, const Row &row, int top) const;
    QRect edgeHitRect(const Row &row, int top, const QString &key) const;
    QString edgeKey(const Row &row, bool *interactive, QString *tooltip) const;
    QString edgeFailedText(bool newer) const;

    struct Hit {
        int row = -1;
        QPointF local;
        const HitArea *area = nullptr;
        std::optional<BodyAction> body;
        std::optional<TextPoint> text;
        QString edgeKey;
    };
    Hit hitAt(QPoint viewportPos);
    void activate(const Hit &hit);
    std::optional<TextPoint> textPointAt(QPoint viewportPos, bool clamp);
    QList<MessageBodyLayout::TextRange> selectionFor(int row) const;
    QString selectedTextOf(int row);
    std::optional<QString> keyboardTile();
    void updateHover(QPoint viewportPos);
    void showToolbarFor(const QString &id);
    void placeToolbar();
    void maybeHideToolbar();
    void hideToolbarNow();
    void runToolbarAction(const MessageAction &action);
    void buildMenu(QMenu *menu, const QList<MenuRow> &rows, const QString &id);
    void openMenuAt(const QString &id, QPoint globalPos, bool withTarget);
    void spinnerTick();
    void onContentsChanged(const QString &messageId);
    void applyContentsChanges();
    void repaintRow(const QString &messageId);
    // The real widgets over the visible rows are placed outside painting: a widget moved while
    // the list paints would have the old frame's pixels copied along, and a band left behind.
    // Asked for on every change of the rows' geometry and run before the next frame paints.
    void schedulePlacement();
    void placeRowWidgets();
    void placeSlots(const QHash<QString, std::pair<RowWidgetSlot, QRect>> &slots);
    bool placedAsPainted(const QHash<QString, QRect> &painted, bool wholeView) const;
    void updateJumpControl();
    void placeJumpControl();
    int newSinceAway() const;
    // Moves the current message by `step` rows (message rows only), or to the first or last.
    void moveCurrent(int step);
    void moveCurrentTo(bool last);
    void movePart(int step);
    void tellReaderOf(const QString &id);
    void followTheme();
    void revealRow(int rowIndex);

    messages::ConversationViewState _state;
    MessageListContext _context;
    MessageLayout _layout = MessageLayout::bubbles;
    ThemePtr _theme;
    ThemePtr _surrounding;  // the theme around the list when it was last followed
    AppFormats _formats;
    std::shared_ptr<const CustomEmojiSource> _emoji;
    QList<QMetaObject::Connection> _emojiConnections;
    std::shared_ptr<WorkRefChipSource> _workRefs;
    QMetaObject::Connection _workRefsChanged;
    std::shared_ptr<const TimelineMediaSource> _media = std::make_shared<NoMediaYet>();
    std::vector<QMetaObject::Connection> _mediaConnections;
    QHash<QString, PinInfo> _pins;
    std::optional<QString> _emptyText;
    bool _threadOpener = false;
    std::function<void(const QString &)> _onType;
    std::function<void()> _onEscape;
    std::optional<QString> _currentId;
    QString _partKey;
    std::function<bool(const QString &)> _ownsApp;
    RowContentSources _contents;
    std::vector<QMetaObject::Connection> _contentConnections;
    QSet<QString> _paintedRows;  // rows painted last frame (their contents are on screen)
    struct PooledWidget {
        QString kind;
        QString key;  // empty: free
        QPointer<QWidget> widget;
        bool reusable = true;
        std::function<void()> released;
    };
    std::vector<PooledWidget> _pool;
    QHash<QString, QString> _slotRows;  // slot key -> message id, as last placed
    bool _placementQueued = false;
    // Contents that asked to be laid out again, on the next turn (an empty id: all).
    QSet<QString> _changedContents;
    bool _allContentsChanged = false;
    bool _contentsChangeQueued = false;
    bool _placing = false;

    std::vector<Row> _rows;
    std::vector<int> _tops;  // rows + 1 entries
    bool _topsDirty = true;
    QHash<QString, int> _rowById;
    quint64 _nextRevision = 1;
    qint64 _useClock = 0;
    bool _pinned = true;
    Anchor _anchor;
    bool _settingScroll = false;
    bool _inLayout = false;
    bool _olderAsked = false;
    bool _newerAsked = false;

    // The message a jump landed on: the anchor while set, and the view is never pinned to the
    // bottom meanwhile.
    std::optional<QString> _landingId;
    std::optional<QString> _highlightId;
    qreal _highlightAlpha = 0;
    QVariantAnimation _highlightFade;
    QTimer _highlightTimer;
    QVariantAnimation _scrollAnimation;
    std::optional<QString> _scrollTargetId;

    // Pointer and selection.
    std::optional<QString> _hoverRowId;
    QString _hoverKey;
    QString _pressedKey;
    int _pressedRow = -1;
    std::optional<TextPoint> _selAnchor;
    std::optional<TextPoint> _selFocus;
    bool _selecting = false;
    QPoint _pressPos;
    std::optional<QString> _lastTile;

    // Menus and toolbar.
    QPointer<QMenu> _menu;
    std::optional<QString> _menuMessageId;
    QFrame *_toolbar = nullptr;
    QToolButton *_reactButton = nullptr;
    std::optional<QString> _toolbarId;
    bool _overToolbar = false;
    bool _toolbarPinned = false;
    QTimer _toolbarHide;

    QPushButton *_jump = nullptr;
    std::optional<QString> _awayFromId;  // the newest message when the user left the live end

    QTimer _longPress;  // a held reaction chip lists who reacted
    QTimer _spinner;
    int _spinnerPhase = 0;
};

}  // namespace vantery::timeline
