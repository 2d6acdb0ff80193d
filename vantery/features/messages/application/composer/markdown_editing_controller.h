#pragma once

// The composer's text model: the text, its selection and the input method's composing range,
// the mention chips kept beside the text and carried across every edit, the length the text
// will have once sent, and the live markdown styling of the field (spans cached per block).

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/markdown.h"
#include "vantery/core/models/chat/markdown_edits.h"
#include "vantery/core/models/chat/mentions.h"

namespace vantery::composer {

inline constexpr int kMaxSentLength = 20000;

// The field's value. Offsets are UTF-16 code units; -1 means invalid (no selection, no
// composing range).
struct ComposerValue {
    QString text;
    int base = -1;
    int extent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    static ComposerValue caretAt(QString text, int caret) { return {std::move(text), caret, caret, -1, -1}; }
    bool selectionValid() const { return base >= 0 && extent >= 0; }
    bool collapsed() const { return base == extent; }
    int selStart() const { return std::min(base, extent); }
    int selEnd() const { return std::max(base, extent); }
    // A non-empty composing range inside the text.
    bool composing() const {
        return composingStart >= 0 && composingEnd > composingStart && composingEnd <= text.size();
    }
    EditingValue editing() const { return {text, base, extent}; }
    static ComposerValue of(const EditingValue &v) { return {v.text, v.base, v.extent, -1, -1}; }
    friend bool operator==(const ComposerValue &, const ComposerValue &) = default;
};

// A chip the text lost, remembered with the label it covered so that it comes back when the
// same label returns at the same place.
struct RemovedChip {
    QString label;
    ComposerMention m;
    friend bool operator==(const RemovedChip &, const RemovedChip &) = default;
};

// (start, oldEnd, newEnd): old[start, oldEnd) became new[start, newEnd).
struct ChangeRegion {
    int start = 0;
    int oldEnd = 0;
    int newEnd = 0;
    friend bool operator==(const ChangeRegion &, const ChangeRegion &) = default;
};

// What one styled stretch of the field looks like, independent of the theme.
struct ComposerSpanStyle {
    enum class Background : quint8 { none, spoiler, code };
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool marker = false;     // markup: secondary colour at 60 %
    bool secondary = false;  // quotes and subtext
    bool link = false;       // primary colour
    bool mention = false;    // chip: primary colour on a 16 % primary background
    bool monospace = false;
    bool composing = false;  // underlined while an input method composes
    Background background = Background::none;
    float sizeFactor = 1.0f;
    friend bool operator==(const ComposerSpanStyle &, const ComposerSpanStyle &) = default;
};

struct ComposerSpan {
    int start = 0;
    int end = 0;
    ComposerSpanStyle style;
    friend bool operator==(const ComposerSpan &, const ComposerSpan &) = default;
};

class MarkdownEditingController : public QObject {
    Q_OBJECT
public:
    static constexpr int kMemory = 8;

    explicit MarkdownEditingController(QObject *parent = nullptr);

    const ComposerValue &value() const { return _value; }
    const QString &text() const { return _value.text; }
    const QList<ComposerMention> &mentions() const { return _mentions; }
    const QList<RemovedChip> &memory() const { return _memory; }

    // Every edit goes through here: chips are carried, whole chips deleted, the caret snapped.
    void setValue(const ComposerValue &value);
    // A draft or a message to edit: text and chips together; forgets removed chips.
    void setValueWithMentions(const ComposerValue &value, const QList<ComposerMention> &chips);
    // Replaces [start, end) by the label and one space, the label becoming a chip.
    void insertMention(int start, int end, const QString &label, const QString &id, bool link = false);

    // The length of the sent body: link chips add "[", "](mention:", ")" and their id, and a
    // picked custom emoji's ":name:" is sent as its longer token.
    int sentLength() const;
    int linkOverhead() const;
    int sentOverhead() const { return linkOverhead() + emojiOverhead(); }
    // The shortcodes (":name:") of the custom emoji picked in this composer, each with what its
    // token adds to the sent length.
    void setEmojiOverheads(QHash<QString, int> extraByShortcode) { _emojiExtra = std::move(extraByShortcode); }
    int emojiOverhead() const;
    // The limiter every edit of the field passes through.
    static ComposerValue limitSentLength(const ComposerValue &oldValue, const ComposerValue &newValue,
                                         int linkOverhead);

    // The parse of the current text (cached by text).
    const MdDocument &document() const;
    // The styled stretches of the whole text, in order and without gaps; empty when the text is
    // plain and has no chip (the field draws it as plain text).
    QList<ComposerSpan> buildSpans();
    // Theme colours or base font changed: the span cache is emptied when the key differs.
    void setStyleKey(size_t key);
    int spanCacheSize() const { return int(_spanCache.size()); }

    // The pieces of the setter, public for tests.
    static ChangeRegion changeRegion(const QString &oldText, const QString &newText, const ComposerValue &newValue);
    static QList<ComposerMention> validChips(const QString &text, QList<ComposerMention> chips);
    QList<ComposerMention> remap(const QString &oldText, const QString &newText, const ChangeRegion &region);
    ComposerValue snapSelection(const ComposerValue &oldValue, const ComposerValue &newValue) const;
    std::optional<ComposerMention> inside(int offset) const;
    int snapOffset(int offset, int previous) const;

Q_SIGNALS:
    void changed();

private:
    void store(const ComposerValue &value);

    ComposerValue _value;
    QList<ComposerMention> _mentions;
    QList<RemovedChip> _memory;
    QHash<QString, int> _emojiExtra;

    mutable QString _parsedText;
    mutable MdDocument _document;
    mutable bool _parsed = false;
    QHash<QString, QList<ComposerSpan>> _spanCache;  // block key -> spans relative to the block
    std::optional<size_t> _styleKey;
};

// Whether two chip lists are the same, element by element.
bool sameMentions(const QList<ComposerMention> &a, const QList<ComposerMention> &b);

// Where the floating format toolbar goes: centred over the selection, kept 8 inside the area,
// 6 above the selection or, without room there, 6 below it.
struct ToolbarPlacement {
    double left = 0;
    double top = 0;
    friend bool operator==(const ToolbarPlacement &, const ToolbarPlacement &) = default;
};
ToolbarPlacement formatToolbarPosition(double areaWidth, double toolbarWidth, double toolbarHeight,
                                       double selLeft, double selTop, double selRight, double selBottom);

}  // namespace vantery::composer
