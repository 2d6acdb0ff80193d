#pragma once

// The body of one message laid out for painting: the markdown becomes one text document per run
// of text blocks (markers left out, formats and actions on the characters, emoji as objects)
// and a code block layout per fenced block. Built once per text, laid out once per width and
// painted with a QPainter by the list that shows it; no widget per message.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/messages/presentation/body/body_emoji.h"
#include "vantery/features/messages/presentation/body/body_work_refs.h"
#include "vantery/features/messages/presentation/body/code_block_layout.h"
#include "vantery/features/messages/presentation/body/text_flow.h"

class QPainter;
class QTextDocument;

namespace vantery {

class AppLocalizations;
class Theme;

// What the timeline knows about the viewer and the organisation's members.
struct MessageListContext {
    QString viewerId;
    QHash<QString, MemberProfile> members;  // by user id
    // App names by app id, for mentions of apps.
    QHash<QString, QString> apps;
    // What the list's tiles need beyond the body.
    bool offline = false;
    bool isAdmin = false;
    bool canWrite = true;
    bool inThread = false;
    std::optional<QString> workItemChannel;  // set only in a work item's thread
    bool canCreateWorkItem = false;           // the projects feature is on
    // The member's agent can be asked to turn a thread into items; not for these roots (asked already).
    bool canAskAgentThreadToItems = false;
    QSet<QString> agentThreadsAsked;
    QSet<QString> broadcastReplyIds;
    std::optional<QString> channelName;
    bool canPin = false;
    bool isDm = false;

    const QString &myId() const { return viewerId; }
    // The viewer's display name, none when the viewer is not among the members.
    std::optional<QString> myName() const;

    // User id -> display name, for mentions written as plain "@Name".
    QHash<QString, QString> mentionNames() const;
};

struct MessageBodyInput {
    QString text;
    std::optional<QStringList> mentionIds;
    bool tappableMentions = true;
    MessageListContext context;
    // The work references the message carries, drawn as chips with these looks.
    std::optional<QList<work::WorkRef>> workRefs;
    WorkRefChipLooks workRefLooks;
};

struct MessageBodyStyle {
    QColor color;
    QColor linkColor;
    QFont font;  // its pixel size is the base size (14 when unset)
    QColor tertiary;
    QColor onTertiary;
    QColor onSurface;
    QColor onSurfaceVariant;
    CodeBlockStyle code;
    Qt::LayoutDirection direction = Qt::LeftToRight;

    static MessageBodyStyle of(const Theme &theme, const QFont &font, Qt::LayoutDirection direction = Qt::LeftToRight);
};

enum class BodyActionKind { link, maskedLink, mention, appMention, spoiler, codeCopy, codeToggle, workRef };

struct BodyAction {
    BodyActionKind kind = BodyActionKind::link;
    QString target;  // address, user id, app id or a work reference's lookup key
    QString label;   // masked links: the text shown for the address
    int spoiler = -1;
    int section = -1;  // code actions
    friend bool operator==(const BodyAction &, const BodyAction &) = default;
};

// A text section's document. Sections laid out by their own flow make it on first use (for
// word selection and the like); sections Qt lays out hold it from the start.
class SectionDocument {
public:
    SectionDocument();
    SectionDocument(SectionDocument &&) noexcept;
    SectionDocument &operator=(SectionDocument &&) noexcept;
    ~SectionDocument();
    QTextDocument *get() const;
    QTextDocument *operator->() const { return get(); }
    explicit operator bool() const { return _flow != nullptr; }

private:
    friend class MessageBodyLayout;
    const body::TextFlow *_flow = nullptr;
    mutable std::unique_ptr<QTextDocument> _doc;
};

class MessageBodyLayout {
public:
    static constexpr qreal kCodeGap = 6;
    static constexpr int kCollapseAfter = 15;
    static constexpr int kJumboSize = 40;

    MessageBodyLayout(MessageBodyInput input, MessageBodyStyle style, const AppLocalizations &texts,
                      std::shared_ptr<const CustomEmojiSource> emoji = {});
    ~MessageBodyLayout();
    MessageBodyLayout(const MessageBodyLayout &) = delete;
    MessageBodyLayout &operator=(const MessageBodyLayout &) = delete;

    // A different text drops the parsed document and hides revealed spoilers again.
    void setText(const QString &text);
    const QString &text() const { return _input.text; }
    const WorkRefChipLooks &workRefLooks() const { return _input.workRefLooks; }

    void layout(qreal width);
    QSizeF size() const { return {_width, _height}; }
    // The narrowest width the content needs (code blocks take all they are given).
    qreal naturalWidth() const;
    void paint(QPainter &painter, QPointF origin) const;
    // A selected range [from, to) of a text section's document.
    struct TextRange {
        int section = 0;
        int from = 0;
        int to = 0;
    };
    void paint(QPainter &painter, QPointF origin, const QList<TextRange> &selection, const QColor &selectionColor) const;
    // The text section and document position under a point (relative to the body), or none
    // outside text sections.
    std::optional<std::pair<int, int>> textPositionAt(QPointF point) const;
    std::optional<BodyAction> actionAt(QPointF point) const;
    // The address a masked link under the point goes to (shown while the pointer is over it).
    std::optional<QString> hoverTargetAt(QPointF point) const;
    void revealSpoiler(int spoiler);
    bool isRevealed(int spoiler) const { return _revealed.contains(spoiler); }
    // Applies a code action (toggle); copy gives the toast text.
    std::optional<QString> runCodeAction(const BodyAction &action);
    // Scrolls the code block under a point (relative to the body) sideways by `dx`; false when
    // no code block is there or it cannot move that way.
    bool scrollCodeAt(QPointF point, qreal dx);

    bool isJumbo() const { return built()._jumbo; }
    // The member a mention action names, from the list's directory.
    std::optional<MemberProfile> memberOf(const QString &userId) const;
    // The body is one run of unstyled text.
    bool isPlainRun() const { return built()._plainRun; }

    struct Section {
        SectionDocument doc;
        std::unique_ptr<body::TextFlow> flow;  // text sections
        std::unique_ptr<CodeBlockLayout> code;
        qreal top = 0;
        qreal height = 0;
        // A character of the document and the source it stands for.
        struct Piece {
            int docStart = 0;
            int docLength = 0;
            int srcStart = 0;
            int srcEnd = 0;
            bool aligned = true;  // one document character per source character
            QString copy;         // for pieces that copy as something else than their source
            bool substituted = false;
        };
        struct Block {
            int srcStart = 0;
            int srcEnd = 0;
            bool quoted = false;
            bool bullet = false;
            int indent = 0;
        };
        QList<Piece> pieces;
        QList<Block> blocks;
        QList<BodyAction> actions;
        // After a layout: whether a line was broken for want of room, and the widest line with
        // its margin. A section that broke no line keeps its lines at any width that fits them.
        bool measured = false;
        bool softWrapped = true;
        qreal widestLine = 0;
    };
    const std::vector<Section> &sections() const { return built()._sections; }
    // The text a selection of [from, to) of a text section copies as: the markdown as written,
    // custom emoji as ":name:" and mentions as their label.
    QString copyText(int section, int from, int to) const;
    QString copyAll() const;
    // Lines of the text sections after the last layout.
    int lineCount() const;

private:
    class Builder;
    // Documents are built on first need, at the width asked for then, so that they are laid
    // out once (a document lays itself out when its layout is made).
    void build(qreal widthHint);
    const MessageBodyLayout &built() const;
    static void measureLines(Section &s);
    void finishSection(Section &s, qreal widthHint);
    bool _built = false;

    MessageBodyInput _input;
    MessageBodyStyle _style;
    std::shared_ptr<const CustomEmojiSource> _emoji;
    std::shared_ptr<QObject> _objectPainter;
    std::shared_ptr<const AppLocalizations> _l10n;
    std::optional<MdDocument> _doc;
    QSet<int> _revealed;
    std::vector<Section> _sections;
    bool _jumbo = false;
    bool _plainRun = false;
    qreal _width = -1;
    qreal _height = 0;
};

// The hover of a masked link: its address, left to right, in a rounded inverse-surface box
// 12 px right of and 18 px below where the pointer entered, at most 420 px wide, kept inside
// `bounds`. Returns the box painted.
QRectF paintLinkHover(QPainter &painter, QPointF entered, const QString &target, const Theme &theme,
                      const QRectF &bounds);

}  // namespace vantery
