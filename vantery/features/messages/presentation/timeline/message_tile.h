#pragma once

// One row of the message list laid out once for a width, layout and theme: the day divider, the
// event line or the message row (gutter, header, bubble with its labels, quote, body and footer,
// the not-sent row, the reaction chips), recorded as paint operations and hit areas. The list
// keeps a few of these for the rows near the viewport and paints them; no widget per row.

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/messages/presentation/body/photo_set_layout.h"
#include "vantery/features/messages/presentation/timeline/row_content.h"
#include "vantery/features/messages/presentation/timeline/tile_rules.h"

class QPainter;

namespace vantery {
class Theme;
class AppFormats;
class WorkRefChipSource;
}  // namespace vantery

namespace vantery::timeline {

// Everything one row shows.
struct TileInput {
    RowFacts facts;
    std::optional<Message> previous;
    QList<ReactionGroup> reactions;
    std::optional<Message> quoted;
    std::optional<PinInfo> pin;
    PinTargetState pinTarget = PinTargetState::unknown;  // for pin events
    std::optional<QString> forwardedName;                // the original's sender, when known
    std::optional<QString> forwardedTitle;               // the original's conversation, when known
    std::optional<Message> broadcastRoot;                // the thread root of a channel copy, when loaded
};

// What every row of one list shares.
struct TileEnv {
    const Theme *theme = nullptr;
    const AppFormats *formats = nullptr;
    const MessageListContext *context = nullptr;
    std::shared_ptr<const CustomEmojiSource> emoji;
    std::shared_ptr<WorkRefChipSource> workRefs;  // chips of work keys; none: plain text
    std::shared_ptr<const TimelineMediaSource> media;  // pictures of photos and videos
    MessageLayout layout = MessageLayout::bubbles;
    int width = 800;  // the row's width
    bool phone = false;
    bool desktop = true;
    QFont font;  // the body font (pixel size 14 by default)
    Qt::LayoutDirection direction = Qt::LeftToRight;
    const RowContentSources *contents = nullptr;  // previews, GIFs, cards; none: only the message
};

// The item a comment shared from a work item's thread came from, as a reference by id alone.
work::WorkRef forwardedWorkRef(const Message &m);

enum class HitKind {
    none,
    row,
    bubble,
    retry,
    discard,
    copy,
    reaction,
    reactionAdd,
    quote,
    forwarded,
    workForwarded,  // the label of a comment shared from a work item: opens it on that comment
    pinLine,
    systemLine,
    avatar,
    decoration,
    content,  // a part of a row content; `argument` is the content's position
    broadcastOpen,  // the line above a channel copy of a thread reply: shows it in its thread
    photo,          // a tile of the message's photos; `argument` is its index
};

// A painted part with a key: its rectangle (in row coordinates), whether it answers clicks and
// its tooltip. Parts that only describe (time, labels) have kind `decoration`.
struct HitArea {
    QString key;
    QRectF rect;
    HitKind kind = HitKind::none;
    QString tooltip;
    bool enabled = true;
    QString argument;  // the reaction pick, the quoted id
};

// How a row is painted this frame.
struct TilePaintState {
    bool hovered = false;
    qreal highlight = 0;  // 0..1
    QString pressedKey;
    QString hoverKey;
    QList<MessageBodyLayout::TextRange> selection;
};

enum class Glyph { error, clock, pin, forward, info, call, personAdd, personRemove, edit, lock, tag, groups, archive,
                   robot, notes, addReaction, quote, thread, more, cloudOff, refresh };
void paintGlyph(QPainter &p, const QRectF &box, Glyph glyph, const QColor &color);

class MessageTile {
public:
    MessageTile(const TileInput &input, const TileEnv &env);
    ~MessageTile();
    // Lays the row out again keeping its body (revealed spoilers, folded code); after a body
    // action changed the body's size. The environment must still be alive.
    void relayout();
    MessageTile(const MessageTile &) = delete;
    MessageTile &operator=(const MessageTile &) = delete;

    const QString &id() const { return _id; }
    qreal height() const { return _height; }
    void paint(QPainter &p, QPointF origin, const TilePaintState &state) const;

    const std::vector<HitArea> &hits() const { return _hits; }
    // The topmost interactive part under a point in row coordinates (decorations skipped).
    const HitArea *hitAt(QPointF point) const;
    const HitArea *part(const QString &key) const;

    // The body, when the row shows one, and where it sits in the row.
    MessageBodyLayout *body() const { return _body.get(); }
    QPointF bodyOrigin() const { return _bodyOrigin; }
    QRectF bubbleRect() const { return _bubble; }
    // The message row without the day divider above it (empty for event lines).
    QRectF rowRect() const { return _row; }
    QColor selectionColor() const { return _selectionColor; }
    QString semanticsLabel() const;
    // A part's tooltip (some are worded only when asked for).
    QString tooltipOf(const HitArea &area) const;
    bool hasMenu() const { return _hasMenu; }

    // The row's contents from other features, each with where it sits in the row.
    struct PlacedContent {
        std::shared_ptr<RowContent> content;
        QRectF box;
    };
    const std::vector<PlacedContent> &contents() const { return _contents; }
    // Runs a click on a content part; false when the key is no content's.
    bool activateContent(const HitArea &area, QWidget *host, const QRect &globalPart = QRect()) const;
    // The real widgets the contents want, with their rectangles in row coordinates.
    std::vector<RowWidgetSlot> widgetSlots() const;
    // The row left the screen.
    void hideContents() const;
    // The message's copy text (what "Copy text" copies).
    QString copyText() const;

private:
    struct Op;
    class Builder;
    TileInput _input;
    TileEnv _env;
    QString _id;
    qreal _height = 0;
    std::vector<Op> _ops;
    std::vector<HitArea> _hits;
    std::unique_ptr<MessageBodyLayout> _body;
    std::unique_ptr<PhotoSetLayout> _photos;
    std::vector<PlacedContent> _contents;
    QPointF _photosOrigin;
    QPointF _bodyOrigin;
    QRectF _bubble;
    QRectF _row;
    QColor _selectionColor;
    QColor _hoverColor;
    QColor _highlightColor;
    bool _hasMenu = false;
    bool _dimmed = false;  // pending: the row at 60 %
};

}  // namespace vantery::timeline
