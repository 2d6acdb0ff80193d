/*
 * Turns a message text into a stack of sections, each a text flow or a code block, then lays them
 * out, paints them, finds what lies under a point and copies ranges back as source text. Building
 * is lazy: readers call built(), build() parses, and the Builder fills the flows and records
 * pieces that tie shown positions to source offsets. layout() then stacks the sections. A flow
 * that cannot shape its text is replaced by a Qt document with the same positions, so readers
 * branch on shaped(). Character formats hold an index into their section's actions.
 */
#include "vantery/features/messages/presentation/body/message_body_layout.h"

#include <QtCore/QHash>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtGui/QTextObjectInterface>
#include <cmath>

#include "vantery/core/models/chat/mentions.h"
#include "vantery/core/models/chat/work_refs.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/messages/presentation/body/inline_code_style.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

using body::kActionProperty;
using body::kCustomEmojiProperty;
using body::kEmojiAscentProperty;
using body::kEmojiDescentProperty;
using body::kEmojiObject;
using body::kEmojiSizeProperty;
using body::kEmojiTextProperty;
constexpr qreal kBulletCell = 16;
constexpr qreal kIndentStep = 16;
constexpr qreal kQuoteInset = 12;

// Scales the opacity the colour already has and does not replace it: 0.5 scaled by 0.15 gives
// 0.075.
QColor withAlpha(QColor c, double opacity) {
    c.setAlphaF(float(c.alphaF() * opacity));
    return c;
}

// Draws standard emoji from the colour font and custom emoji from their pictures. An emoji
// reserves only the text's ascent above the baseline (so lines keep the height of their text)
// and is drawn centred on the middle of the text around it.
class EmojiObjects : public QObject, public QTextObjectInterface, public body::CustomEmojiPainter {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // The source may be null; custom emoji are then drawn as grey boxes.
    explicit EmojiObjects(std::shared_ptr<const CustomEmojiSource> source) : _source(std::move(source)) {}

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override {
        const qreal size = format.doubleProperty(kEmojiSizeProperty);
        // The two extra units end up as one on each side of a custom picture, because drawEmoji()
        // centres the picture in the reserved width.
        return {size + (format.hasProperty(kCustomEmojiProperty) ? 2 : 0), format.doubleProperty(kEmojiAscentProperty)};
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int pos,
                    const QTextFormat &format) override {
        // Qt's document layout enters here, with the document as owner. paint() hands this same
        // object to a shaped flow, with the flow's address as owner instead.
        drawEmoji(painter, rect, doc, pos, format);
    }

    void drawEmoji(QPainter *painter, const QRectF &rect, const void *owner, int pos,
                   const QTextFormat &format) const override {
        const int size = int(std::lround(format.doubleProperty(kEmojiSizeProperty)));
        // The bottom of the rectangle is the baseline. With it at 20, an ascent of 13 and a
        // descent of 3, the middle is 20 - (13 - 3) / 2 = 15. An 18 high box then runs from 6 to
        // 24 and reaches below the baseline, though the line reserved only the ascent.
        const qreal middle = rect.bottom() - (format.doubleProperty(kEmojiAscentProperty) -
                                              format.doubleProperty(kEmojiDescentProperty)) / 2.0;
        const QRectF box(std::round(rect.center().x() - size / 2.0), std::round(middle - size / 2.0), size, size);
        if (format.hasProperty(kCustomEmojiProperty)) {
            const QString id = format.stringProperty(kCustomEmojiProperty);
            const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const QPixmap picture = _source ? _source->pixmap(id, size, dpr, owner, pos) : QPixmap();
            // Covers both a missing source and a picture the source does not give: a faint box
            // fills the place so that the gap in the text is explained.
            if (picture.isNull()) {
                painter->save();
                painter->setPen(Qt::NoPen);
                painter->setBrush(QColor(128, 128, 128, 60));
                painter->drawRoundedRect(box, 4, 4);
                painter->restore();
            } else {
                painter->drawPixmap(box.toRect(), picture);
            }
            return;
        }
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(box.topLeft(), glyph(format.stringProperty(kEmojiTextProperty), size, dpr));
    }

    // The emoji drawn with the colour font, scaled to fill the box and centred on its ink.
    static QPixmap glyph(const QString &emoji, int size, qreal dpr) {
        // Shared by all message bodies and used without a lock. Pixmaps belong to the GUI thread
        // anyway, so painting has to stay there.
        static QHash<QString, QPixmap> cache;
        // The pixel ratio is part of the key because the picture is drawn in device pixels: one
        // made for a ratio of 1 would look blurred at 2.
        const QString key = emoji + u'/' + QString::number(size) + u'/' + QString::number(dpr);
        if (const auto found = cache.constFind(key); found != cache.constEnd()) return found.value();
        QPixmap pixmap(QSize(size, size) * dpr);
        // Set before the painter opens, so that the drawing below works in logical units from 0 to
        // `size` whatever the ratio is.
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QFont font(body::emojiFontFamily());
        font.setPixelSize(std::max(1, size));
        const QFontMetricsF fm(font);
        // The colour font's glyphs fill their advance and the font's height.
        const qreal glyphWidth = std::max<qreal>(1, fm.horizontalAdvance(emoji));
        const qreal glyphHeight = std::max<qreal>(1, fm.ascent() + fm.descent());
        // The smaller factor keeps the shape and fits both ways: a glyph 25 wide and 24 high in a
        // box of 20 is scaled by 0.8, not 0.83.
        const qreal scale = std::min(size / glyphWidth, size / glyphHeight);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(size / 2.0, size / 2.0);
        p.scale(scale, scale);
        // Transforms reach the drawn text last one first: this one moves the glyph's centre to the
        // origin, then it is scaled, then moved to the middle of the box. Text drawn at the origin
        // spans from -ascent to +descent, so its centre lies at (descent - ascent) / 2 and the
        // shift is the opposite of that.
        p.translate(-glyphWidth / 2.0, (fm.ascent() - fm.descent()) / 2.0);
        p.setFont(font);
        p.drawText(QPointF(0, 0), emoji);
        p.end();
        // The cache is emptied as a whole, not by age. The check comes before the insert, so it
        // can hold up to 513 pictures.
        if (cache.size() > 512) cache.clear();
        cache.insert(key, pixmap);
        return pixmap;
    }

private:
    std::shared_ptr<const CustomEmojiSource> _source;
};

// The left-to-right isolate and the mark that closes it. addCode() wraps inline code in them when
// the body runs right to left.
const QString kIsolateStart = QString(QChar(0x2066));
const QString kIsolateEnd = QString(QChar(0x2069));

bool isMaskBlank(char32_t c) {
    // All of these lie in the basic plane, so mask() can cast them to a single UTF-16 unit without
    // loss.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Every code point becomes a figure space except the blanks, which keep lines and width.
QString mask(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A surrogate pair counts as one code point and gives one figure space. A letter, an emoji
        // of two units, a space and a letter are 5 units in and 4 out, so masked text does not
        // line up with its source.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        out += isMaskBlank(c) ? QString(QChar(char16_t(c))) : QString(QChar(0x2007));
    }
    return out;
}

}  // namespace

std::optional<QString> MessageListContext::myName() const {
    const auto it = members.constFind(viewerId);
    // An empty viewer id means no name, even if the map had an entry under an empty key.
    if (viewerId.isEmpty() || it == members.constEnd()) return std::nullopt;
    return it->displayName;
}

QHash<QString, QString> MessageListContext::mentionNames() const {
    QHash<QString, QString> names;
    for (auto it = members.constBegin(); it != members.constEnd(); ++it) names.insert(it.key(), it->displayName);
    return names;
}

MessageBodyStyle MessageBodyStyle::of(const Theme &theme, const QFont &font, Qt::LayoutDirection direction) {
    MessageBodyStyle s;
    s.color = theme.color(ColorRole::onSurface);
    s.linkColor = theme.color(ColorRole::primary);
    s.font = font;
    // A font sized in points reports a pixel size of -1. The sizes of headings and emoji are
    // worked out from pixels, so such a font becomes 14 pixels.
    if (s.font.pixelSize() <= 0) s.font.setPixelSize(14);
    s.tertiary = theme.color(ColorRole::tertiary);
    s.onTertiary = theme.color(ColorRole::onTertiary);
    s.onSurface = theme.color(ColorRole::onSurface);
    s.onSurfaceVariant = theme.color(ColorRole::onSurfaceVariant);
    s.code = CodeBlockStyle::of(theme, font);
    s.direction = direction;
    return s;
}

// Turns the parsed document into sections.
class MessageBodyLayout::Builder {
public:
    // Keeps references into the owner and its parsed document, so the document must be there
    // before the Builder is made and must not be replaced while it works.
    Builder(MessageBodyLayout &owner, qreal widthHint) : _o(owner), _src(owner._doc->source), _widthHint(widthHint) {}

    // Fills one section with one block, for a text the parser found no markup in. Inline code,
    // references, mentions and links are still looked for here.
    void plainText(const QString &text, bool jumbo) {
        startSection();
        _block = {};
        _block.srcEnd = int(text.size());
        QTextCharFormat f = _base;
        if (jumbo) f.setProperty(QTextFormat::FontPixelSize, kJumboSize);
        _blockFormat = f;
        _flow->lastBlock().charFormat = f;
        _flow->lastBlock().text.reserve(text.size());
        bool special = false;
        int at = 0;
        for (const InlineCodeSegment &seg : segmentInlineCode(text)) {
            // Segments come without their backticks, so each one is searched for from where the
            // last one ended, and the text skipped is added as it stands. In "a `b` c" the first
            // segment ends at 2 and "b" is found at 3, so the backtick at 2 goes in; " c" is found
            // at 5, so the one at 4 does too.
            const qsizetype found = text.indexOf(seg.text, at);
            const int start = found < 0 ? at : int(found);
            if (found > at) addVerbatim(QStringView(text).mid(at, found - at), at, f);  // the backticks
            if (seg.isCode) {
                special = true;
                addCode(seg.text, start, f);
            } else {
                special = segments(seg.text, start, f) || special;
            }
            at = start + int(seg.text.size());
        }
        if (at < text.size()) addVerbatim(QStringView(text).mid(at), at, f);
        // True only if nothing but ordinary text was added: no code, reference, mention, link or
        // emoji object.
        _o._plainRun = !special && !_sawEmoji;
        endBlock();
        endSection();
    }

    void blocks() {
        const QList<MdBlock> &blocks = _o._doc->blocks;
        bool afterCode = false;
        for (int i = 0; i < blocks.size(); ++i) {
            const MdBlock &b = blocks[i];
            if (b.kind == MdBlockKind::code) {
                // A code block stands in a section of its own, so the text before it is closed
                // first. Text blocks that follow one another share a section, which lets a
                // selection run across them.
                endSection();
                Section s;
                s.code = std::make_unique<CodeBlockLayout>(b.codeText, b.language, kCollapseAfter, _o._style.code,
                                                           *_o._l10n);
                s.blocks.append({b.start, b.end});
                s.top = _o._sections.empty() ? 0 : kCodeGap;  // a gap before, kept in `top` until laid out
                _o._sections.push_back(std::move(s));
                afterCode = true;
                continue;
            }
            if (!_flow) {
                startSection();
                if (afterCode) _o._sections.back().top = kCodeGap;
            } else {
                _flow->newBlock();
            }
            afterCode = false;
            block(b);
        }
        endSection();
    }

private:
    void startSection() {
        Section s;
        s.flow = std::make_unique<body::TextFlow>(_o._style.font, _o._style.direction);
        // The flow starts with its first block already open; blocks() adds a new one only from the
        // second block on.
        s.flow->newBlock();
        _flow = s.flow.get();
        _o._sections.push_back(std::move(s));
        // Points into the vector, so adding another section would leave it dangling. That is why
        // endSection() clears it before a code section or the next text section is pushed. `_flow`
        // points to the heap and does not move.
        _section = &_o._sections.back();
        _base = QTextCharFormat();
        _base.setForeground(_o._style.color);
    }
    void endSection() {
        // Does nothing when no text section is open, as after a code block, so blocks() can call
        // it at any point.
        if (_section) _o.finishSection(*_section, _widthHint);
        _flow = nullptr;
        _section = nullptr;
    }
    // Adds one entry for each block of the flow and in the same order; paint() and copyText() use
    // one index for both lists.
    void endBlock() { _section->blocks.append(_block); }

    int docPos() const { return _flow->position(); }

    // A line feed inside a block is a line break of that block, not a new block; characters a
    // document would take as block or frame breaks are kept one for one.
    void insert(QString text, const QTextCharFormat &f) {
        for (QChar &c : text) {
            const char16_t u = c.unicode();
            if (u == u'\n' || u == u'\r' || u == 0x2029) {
                c = QChar::LineSeparator;
            } else if (u == 0xFDD0 || u == 0xFDD1) {
                c = QChar::ReplacementCharacter;
            } else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
                // An embedding, override or isolate the writer typed would reorder the text after
                // it (to the end of the line or the bubble): the text reads as typed instead.
                c = QChar(0x2060);
            }
        }
        // Each replacement puts one unit in place of one, so aligned pieces still map position by
        // position. copyText() reads the source, so a copy has the characters as they were typed.
        _flow->append(text, f);
    }

    void addPiece(int docStart, int srcStart, int srcEnd, bool aligned, const QString &copy = {}, bool substituted = false) {
        // Must run right after the text is appended, since the length is how far the flow has
        // grown since `docStart`. `aligned` means shown and source text match unit by unit;
        // otherwise the piece is mapped as a whole. `substituted` makes copyText() put `copy` in
        // place of the source range.
        _section->pieces.append({docStart, docPos() - docStart, srcStart, srcEnd, aligned, copy, substituted});
    }

    // Text exactly as in the source at `srcStart`; emoji clusters become objects.
    void addVerbatim(QStringView text, int srcStart, const QTextCharFormat &f) {
        if (text.isEmpty()) return;
        if (!body::mayHoldEmoji(text)) {
            const int start = docPos();
            insert(text.toString(), f);
            addPiece(start, srcStart, srcStart + int(text.size()), true);
            return;
        }
        // Run offsets count from the start of this text, so `srcStart` is added to get the place
        // in the source.
        for (const body::EmojiRun &run : body::splitEmoji(text)) {
            const QStringView piece = text.mid(run.start, run.length);
            const int start = docPos();
            if (run.emoji) {
                _sawEmoji = true;
                addEmojiObject(piece.toString(), f, {});
                // One object character stands for a cluster of several units, so the piece is not
                // aligned: selecting it takes the whole cluster. It is not substituted either, as
                // the source already holds the emoji.
                addPiece(start, srcStart + run.start, srcStart + run.start + run.length, false, piece.toString());
            } else {
                insert(piece.toString(), f);
                addPiece(start, srcStart + run.start, srcStart + run.start + run.length, true);
            }
        }
    }

    void addEmojiObject(const QString &emoji, const QTextCharFormat &f, const QString &customId) {
        QTextCharFormat o = f;
        o.setObjectType(kEmojiObject);
        o.setVerticalAlignment(QTextCharFormat::AlignBaseline);
        const qreal px = pixelSize(f);
        // Standard emoji fill the text's line and no more, so lines keep their height.
        const auto [ascent, descent] = metricsAt(int(px));
        // At 14 pixels, with an ascent of 13 and a descent of 3, a standard emoji would like
        // round(17.5) = 18 but is held to 16. A custom one gets round(19.25) = 19 below. In a
        // jumbo message both kinds are 48.
        qreal size = _o._jumbo ? 48 : std::min(std::round(px * 1.25), std::floor(ascent + descent));
        o.setProperty(kEmojiAscentProperty, ascent);
        o.setProperty(kEmojiDescentProperty, descent);
        if (!customId.isEmpty()) {
            o.setProperty(kCustomEmojiProperty, customId);
            size = _o._jumbo ? 48 : std::round(px * 1.375);
        }
        o.setProperty(kEmojiTextProperty, emoji);
        o.setProperty(kEmojiSizeProperty, size);
        // Only custom emoji get a tool tip, and it shows their label.
        o.setToolTip(customId.isEmpty() ? QString() : emoji);
        _flow->append(QString(QChar::ObjectReplacementCharacter), o);
    }

    // Ascent and descent of the body font at a pixel size, measured once per build.
    std::pair<qreal, qreal> metricsAt(int px) {
        if (const auto found = _metrics.constFind(px); found != _metrics.constEnd()) return found.value();
        QFont font = _o._style.font;
        font.setPixelSize(px);
        const QFontMetricsF fm(font);
        const std::pair<qreal, qreal> m{fm.ascent(), fm.descent()};
        _metrics.insert(px, m);
        return m;
    }

    qreal pixelSize(const QTextCharFormat &f) const {
        // A size set on the format, as for headings, subtext and jumbo text, wins over the body
        // font; 14 is the last resort.
        const QVariant px = f.property(QTextFormat::FontPixelSize);
        if (px.isValid() && px.toInt() > 0) return px.toInt();
        return _o._style.font.pixelSize() > 0 ? _o._style.font.pixelSize() : 14;
    }

    void addCode(const QString &text, int srcStart, const QTextCharFormat &f) {
        QTextCharFormat c = f;
        if (!_codeStyle) _codeStyle = inlineCodeStyle(_o._style.color);
        // Merging keeps what the surrounding format sets, such as bold or a heading's size, while
        // the code's own background replaces one set by a revealed spoiler.
        c.merge(*_codeStyle);
        if (_o._style.direction == Qt::RightToLeft) {
            const int start = docPos();
            // Appended directly, because insert() would turn the isolate into an invisible joiner.
            // The isolate keeps the code reading left to right inside right-to-left text.
            _flow->append(kIsolateStart, c);
            // The mark takes one shown position but no source, and its copy is empty, so it adds
            // nothing to copied text.
            addPiece(start, srcStart, srcStart, false, QString(), true);
        }
        const int start = docPos();
        insert(text, c);
        addPiece(start, srcStart, srcStart + int(text.size()), true);
        if (_o._style.direction == Qt::RightToLeft) {
            const int end = docPos();
            _flow->append(kIsolateEnd, c);
            addPiece(end, srcStart + int(text.size()), srcStart + int(text.size()), false, QString(), true);
        }
    }

    int addAction(BodyAction action) {
        _section->actions.append(std::move(action));
        // The index is good only within this section: actionAt() looks it up in the list of the
        // section that was hit.
        return int(_section->actions.size()) - 1;
    }

    QTextCharFormat mentionFormat(const QTextCharFormat &f, bool mine) const {
        QTextCharFormat m = f;
        m.setFontWeight(700);
        if (mine) {
            m.setBackground(_o._style.tertiary);
            m.setForeground(_o._style.onTertiary);
        } else {
            m.setBackground(withAlpha(_o._style.color, 0.15));
        }
        return m;
    }

    bool mentionsMe(const QString &userId) const {
        // The viewer's own name in the text is not enough. The message's id list must hold the
        // viewer too, and without a list no mention counts as the viewer's.
        return userId == _o._input.context.viewerId && _o._input.mentionIds &&
               _o._input.mentionIds->contains(userId);
    }

    // Plain mentions, bare addresses and plain pieces of one text; true when any piece was special.
    bool segments(const QString &text, int srcStart, const QTextCharFormat &f) {
        // Work references are cut out first, and only the text between them is searched for
        // mentions and links, so a chip is not split by either.
        if (!_o._input.workRefs || _o._input.workRefs->isEmpty()) return plainSegments(text, srcStart, f);
        bool special = false;
        int at = 0;
        for (const work::WorkRefSegment &s : segmentWorkRefs(text, _o._input.workRefs)) {
            if (s.ref) {
                special = true;
                const QString key = s.ref->target();
                const auto look = _o._input.workRefLooks.constFind(key);
                // A reference with no known look still becomes a chip; it is formatted without
                // one.
                QTextCharFormat cf = workRefChipFormat(
                    f, look == _o._input.workRefLooks.constEnd() ? std::nullopt : std::optional<WorkRefChipLook>(*look),
                    _o._style.color);
                cf.setProperty(kActionProperty, addAction({BodyActionKind::workRef, key, s.ref->text()}));
                addVerbatim(s.text, srcStart + at, cf);
            } else {
                // `|=` runs the call whatever `special` holds. That matters because
                // plainSegments() also writes the text: with `special || ...` the text after the
                // first reference would be missing.
                special |= plainSegments(s.text, srcStart + at, f);
            }
            // Offsets come from adding up lengths, so the segments have to cover the text in order
            // and without gaps.
            at += int(s.text.size());
        }
        return special;
    }

    bool plainSegments(const QString &text, int srcStart, const QTextCharFormat &f) {
        bool special = false;
        int at = 0;
        // Mentions are split off before links, so links are looked for only in the text between
        // mentions.
        const QList<TextSegment> mentions = segmentMentions(text, _names);
        for (const TextSegment &m : mentions) {
            if (m.userId) {
                special = true;
                QTextCharFormat mf = mentionFormat(f, mentionsMe(*m.userId));
                // A mention of someone who is not among the members, or in a body whose mentions
                // cannot be tapped, keeps its look but gets no action.
                if (_o._input.context.members.contains(*m.userId) && _o._input.tappableMentions) {
                    mf.setProperty(kActionProperty, addAction({BodyActionKind::mention, *m.userId}));
                }
                addVerbatim(m.text, srcStart + at, mf);
            } else {
                int inner = 0;
                for (const LinkSegment &l : segmentLinks(m.text)) {
                    if (l.uri) {
                        special = true;
                        QTextCharFormat lf = f;
                        lf.setForeground(_o._style.linkColor);
                        lf.setFontUnderline(true);
                        lf.setUnderlineColor(_o._style.linkColor);
                        lf.setProperty(kActionProperty, addAction({BodyActionKind::link, linkHref(l.text)}));
                        // Three offsets add up to the place in the source: a text starting at 10,
                        // a segment 8 into it and a link 3 into that segment give 21.
                        addVerbatim(l.text, srcStart + at + inner, lf);
                    } else {
                        addVerbatim(l.text, srcStart + at + inner, f);
                    }
                    inner += int(l.text.size());
                }
            }
            at += int(m.text.size());
        }
        return special;
    }

    QTextCharFormat flags(const MdRun &run, const QTextCharFormat &base) const {
        QTextCharFormat f = base;
        if (run.flags & mdFlag(MdFormat::bold)) f.setFontWeight(700);
        if (run.flags & mdFlag(MdFormat::italic)) f.setFontItalic(true);
        if (run.flags & mdFlag(MdFormat::underline)) f.setFontUnderline(true);
        if (run.flags & mdFlag(MdFormat::strike)) f.setFontStrikeOut(true);
        // Once revealed, a spoiler keeps a faint background, so the reader can still see which
        // words had been hidden.
        if (run.spoiler && _o._revealed.contains(*run.spoiler)) f.setBackground(withAlpha(_o._style.color, 0.12));
        return f;
    }

    void addMarker(const MdRun &run) {
        const int start = docPos();
        // A marker such as ** shows nothing, so its piece has length 0 and only keeps its source
        // range on record. copyText() passes over such pieces when it maps positions.
        addPiece(start, run.start, run.end, true);
    }

    void block(const MdBlock &b) {
        const MessageBodyStyle &st = _o._style;
        const qreal base = st.font.pixelSize() > 0 ? st.font.pixelSize() : 14;
        QTextCharFormat f = _base;
        if (_o._jumbo) f.setProperty(QTextFormat::FontPixelSize, kJumboSize);
        if (b.kind == MdBlockKind::heading) {
            // Levels outside 1 to 3 are drawn as the nearest one. From a base of 14 the sizes are
            // 21, 18 and 15, and subtext comes to 12.
            const int level = std::clamp(b.level, 1, 3);
            const qreal scale = level == 1 ? 1.5 : level == 2 ? 1.25 : 1.1;
            f.setProperty(QTextFormat::FontPixelSize, int(std::lround(base * scale)));
            f.setFontWeight(700);
        } else if (b.kind == MdBlockKind::subtext) {
            f.setProperty(QTextFormat::FontPixelSize, int(std::lround(base * 0.85)));
            // The theme's softer colour fits only text in the normal surface colour. Text in
            // another colour is dimmed from that colour instead, so it keeps its hue.
            f.setForeground(st.color == st.onSurface ? st.onSurfaceVariant : withAlpha(st.color, 0.8));
        }
        QTextBlockFormat bf;
        // The insets add up: a quoted bullet item at indent 1 gets 12 + 16 + 16 = 44. paint()
        // works out the same sum without the bullet cell to place the bullet, so the two must
        // change together.
        qreal margin = 0;
        _block = {b.start, b.end, b.quoted, false, 0};
        if (b.quoted) margin += kQuoteInset;
        if (b.kind == MdBlockKind::listItem) {
            margin += kIndentStep * b.indent;
            if (!b.ordered) {
                margin += kBulletCell;
                _block.bullet = true;
            }
            _block.indent = b.indent;
        }
        // The margin goes on the side where lines begin.
        if (st.direction == Qt::RightToLeft) {
            bf.setRightMargin(margin);
        } else {
            bf.setLeftMargin(margin);
        }
        _flow->lastBlock().blockFormat = bf;
        _flow->lastBlock().charFormat = f;
        // The shown text is about as long as the source (markers out, labels in).
        _flow->lastBlock().text.reserve(b.end - b.start);
        _flow->lastBlock().runs.reserve(b.runs.size());
        _blockFormat = f;
        spans(b, f);
        endBlock();
    }

    void spans(const MdBlock &b, const QTextCharFormat &f) {
        const QList<MdRun> &runs = b.runs;
        // Labels are gathered for the whole block first, because one link may be split over
        // several runs and each of them needs the full label.
        linkLabels(runs);
        for (int i = 0; i < runs.size(); ++i) {
            const MdRun &run = runs[i];
            _runIndex = i;
            if (run.spoiler && !_o._revealed.contains(*run.spoiler)) {
                int j = i;
                QString masked;
                // Runs of one spoiler are joined into a single masked text with a single action,
                // so formatting changes inside it do not show and a tap anywhere on it reveals all
                // of it.
                while (j < runs.size() && runs[j].spoiler == run.spoiler) {
                    if (runs[j].kind != MdRunKind::marker) masked += mask(_o._doc->viewOf(runs[j]));
                    ++j;
                }
                QTextCharFormat hidden = flags(run, f);
                // Text and background have the same colour, so the mask is a solid bar. Its blanks
                // are the real ones, so the lines break much like the hidden text.
                hidden.setForeground(_o._style.color);
                hidden.setBackground(_o._style.color);
                hidden.setProperty(kActionProperty, addAction({BodyActionKind::spoiler, {}, {}, *run.spoiler}));
                const int start = docPos();
                insert(masked, hidden);
                // The piece is not aligned, so selecting a part of the bar maps to the spoiler's
                // whole source range.
                addPiece(start, run.start, runs[j - 1].end, false, _src.mid(run.start, runs[j - 1].end - run.start));
                // The loop adds one itself, so this moves on to the first run after the spoiler.
                i = j - 1;
                continue;
            }
            const QStringView text = _o._doc->viewOf(run);
            // An emoji link is three runs: an opening marker, the name and a closing marker. The
            // size check comes before runs[i + 2] is read.
            if (run.kind == MdRunKind::marker && isEmojiLink(run.link) && text.startsWith(u'[') && i + 2 < runs.size() &&
                runs[i + 2].link == run.link) {
                emojiLink(runs[i], runs[i + 1], runs[i + 2], f);
                i += 2;
                continue;
            }
            if (run.kind == MdRunKind::marker && run.link && isMentionLink(*run.link) && text.startsWith(u'[')) {
                int j = i + 1;
                // Looks for the closing "]" marker of the same link; the name between may be
                // several runs. If there is no such marker, or mentionLink() declines, the opening
                // marker goes to plainRun() and the name is drawn as written.
                while (j < runs.size() && runs[j].link == run.link &&
                       !(runs[j].kind == MdRunKind::marker && _o._doc->viewOf(runs[j]).startsWith(u']'))) {
                    ++j;
                }
                if (j < runs.size() && runs[j].link == run.link && mentionLink(runs.mid(i, j - i + 1), f)) {
                    i = j;
                    continue;
                }
            }
            plainRun(run, f);
        }
    }

    void plainRun(const MdRun &run, const QTextCharFormat &f) {
        const QString text = _o._doc->textOf(run);
        // Code is handled before links, so code inside a link looks like code and has neither the
        // link's colour nor its action.
        switch (run.kind) {
        case MdRunKind::code:
            addCode(text, run.start, flags(run, f));
            return;
        case MdRunKind::marker:
            addMarker(run);
            return;
        case MdRunKind::text:
            break;
        }
        // Text under a link is not searched for mentions or addresses, so one piece of text cannot
        // carry two actions.
        if (run.link) {
            maskedLink(run, f);
            return;
        }
        segments(text, run.start, flags(run, f));
    }

    // The text each link of a block shows: its runs' text, markers left out (runs of one link
    // are next to each other and share its target).
    void linkLabels(const QList<MdRun> &runs) {
        _labels.assign(size_t(runs.size()), QString());
        for (int i = 0; i < runs.size();) {
            if (!runs[i].link) {
                ++i;
                continue;
            }
            int j = i;
            QString label;
            // Neighbouring runs with an equal target are taken as one link. For a link showing "a
            // b c" with a bold "b", all its runs get the label "a b c", so a tap on the bold part
            // reports the full text.
            while (j < runs.size() && runs[j].link == runs[i].link) {
                if (runs[j].kind != MdRunKind::marker) label += _o._doc->viewOf(runs[j]);
                ++j;
            }
            for (int k = i; k < j; ++k) _labels[size_t(k)] = label;
            i = j;
        }
    }

    void maskedLink(const MdRun &run, const QTextCharFormat &f) {
        QTextCharFormat lf = flags(run, f);
        // Mention and emoji links arrive here only when they could not be drawn as such. Their
        // text is shown without link colours and without an action, since their target is not a
        // page to open.
        if (isMentionLink(*run.link) || isEmojiLink(run.link)) {
            addVerbatim(_o._doc->viewOf(run), run.start, lf);
            return;
        }
        const QString label = _runIndex >= 0 && _runIndex < int(_labels.size()) ? _labels[size_t(_runIndex)] : QString();
        lf.setForeground(_o._style.linkColor);
        lf.setFontUnderline(true);
        lf.setUnderlineColor(_o._style.linkColor);
        lf.setProperty(kActionProperty, addAction({BodyActionKind::maskedLink, *run.link, label}));
        addVerbatim(_o._doc->viewOf(run), run.start, lf);
    }

    void emojiLink(const MdRun &open, const MdRun &name, const MdRun &close, const QTextCharFormat &f) {
        const std::optional<QString> id = emojiLinkId(open.link);
        std::optional<CustomEmojiEntry> entry;
        if (id && _o._emoji) entry = _o._emoji->find(*id);
        const int start = docPos();
        // An emoji that is unknown, purged or without a still picture is shown by the name written
        // in the message, and that name is also what gets copied.
        if (!entry || entry->purged || !entry->hasStill) {
            const QString written = _o._doc->textOf(name);
            insert(written, flags(name, f));
            addPiece(start, open.start, close.end, false, written, true);
            return;
        }
        _sawEmoji = true;
        // An entry named "wave" is labelled ":wave:". The label is the tool tip and also what a
        // copy holds in place of the link's source.
        const QString label = u':' + entry->name + u':';
        addEmojiObject(label, flags(name, f), entry->id);
        addPiece(start, open.start, close.end, false, label, true);
    }

    bool mentionLink(const QList<MdRun> &group, const QTextCharFormat &f) {
        const std::optional<QString> id = mentionLinkId(group.first().link);
        // Each return of false comes before anything is added to the flow, so the caller can still
        // draw the runs as written without showing them twice.
        if (!id) return false;
        const MessageListContext &ctx = _o._input.context;
        QString label;
        BodyAction action;
        bool mine = false;
        // Members are looked up before apps, so an id found in both counts as a member. The label
        // takes the current name, not the one in the message.
        if (const auto member = ctx.members.constFind(*id); member != ctx.members.constEnd()) {
            label = u'@' + member->displayName;
            action = {BodyActionKind::mention, *id};
            mine = mentionsMe(*id);
        } else if (const auto app = ctx.apps.constFind(*id); app != ctx.apps.constEnd()) {
            label = u'@' + app.value();
            action = {BodyActionKind::appMention, *id};
        } else {
            return false;  // drawn as written
        }
        QTextCharFormat lf = flags(group.first(), f);
        // Where mentions cannot be tapped, only the label is put in: no bold, no background and no
        // action.
        if (_o._input.tappableMentions) {
            lf = mentionFormat(lf, mine);
            lf.setProperty(kActionProperty, addAction(action));
        }
        const int start = docPos();
        insert(label, lf);
        addPiece(start, group.first().start, group.last().end, false, label, true);
        return true;
    }

    MessageBodyLayout &_o;
    const QString &_src;
    body::TextFlow *_flow = nullptr;
    Section *_section = nullptr;
    std::optional<QTextCharFormat> _codeStyle;
    std::vector<QString> _labels;  // per run of the current block
    int _runIndex = -1;
    QTextCharFormat _base;
    QTextCharFormat _blockFormat;
    Section::Block _block;
    // Built from `_o`, so it has to stay declared below it: members are initialised in the order
    // of their declaration.
    QHash<QString, QString> _names = _o._input.context.mentionNames();
    qreal _widthHint;
    QHash<int, std::pair<qreal, qreal>> _metrics;
    bool _sawEmoji = false;
};

SectionDocument::SectionDocument() = default;
SectionDocument::SectionDocument(SectionDocument &&) noexcept = default;
SectionDocument &SectionDocument::operator=(SectionDocument &&) noexcept = default;
SectionDocument::~SectionDocument() = default;

QTextDocument *SectionDocument::get() const {
    // A shaped flow has no document until someone asks for one. It is then made with no text width
    // and no emoji painter, and kept for later calls. A code section has no flow, so the result is
    // null.
    if (!_doc && _flow) _doc = _flow->toDocument(-1, nullptr);
    return _doc.get();
}

void MessageBodyLayout::finishSection(Section &s, qreal widthHint) {
    // The flow sits on the heap and does not move with its section, so this plain pointer stays
    // valid when the vector grows.
    s.doc._flow = s.flow.get();
    // Text the flow cannot lay out itself goes to a document laid out by Qt.
    if (!s.flow->shape()) s.doc._doc = s.flow->toDocument(widthHint, _objectPainter.get());
}

int MessageBodyLayout::lineCount() const {
    int n = 0;
    for (const Section &s : _sections) {
        // Code sections add nothing to the count.
        if (!s.flow) continue;
        if (s.flow->shaped()) {
            n += s.flow->lineCount();
            continue;
        }
        for (QTextBlock block = s.doc->begin(); block.isValid(); block = block.next()) {
            if (block.layout()) n += block.layout()->lineCount();
        }
    }
    return n;
}

MessageBodyLayout::MessageBodyLayout(MessageBodyInput input, MessageBodyStyle style, const AppLocalizations &texts,
                                     std::shared_ptr<const CustomEmojiSource> emoji)
    : _input(std::move(input)),
      _style(std::move(style)),
      _emoji(std::move(emoji)),
      _objectPainter(std::make_shared<EmojiObjects>(_emoji)),
      _l10n(std::make_shared<const AppLocalizations>(texts)) {
    // The same fallback as in MessageBodyStyle::of(), for styles that were filled in some other
    // way.
    if (_style.font.pixelSize() <= 0) _style.font.setPixelSize(14);
}

const MessageBodyLayout &MessageBodyLayout::built() const {
    // Lets const readers trigger the delayed build. Before the first layout `_width` is negative,
    // and build() then makes the sections without placing them.
    if (!_built) const_cast<MessageBodyLayout *>(this)->build(_width);
    return *this;
}

MessageBodyLayout::~MessageBodyLayout() = default;

void MessageBodyLayout::setText(const QString &text) {
    if (text == _input.text) return;
    _input.text = text;
    _doc.reset();
    // Spoiler numbers belong to the old text; kept, they would reveal other words in the new one.
    _revealed.clear();
    _built = false;
    // A body that was laid out before is rebuilt at once, so its height is right straight away.
    // Otherwise the work waits for the first reader.
    if (_width >= 0) build(_width);
}

void MessageBodyLayout::build(qreal widthHint) {
    // Set before anything else, because layout() at the end of this method calls build() while it
    // is false and the two would call each other without end.
    _built = true;
    // The parse is kept when only a spoiler was revealed; setText() is what drops it.
    if (!_doc) _doc = parseMarkdown(_input.text);
    _sections.clear();
    _plainRun = false;
    _jumbo = body::jumboEmojiCount(*_doc) > 0;
    Builder builder(*this, widthHint);
    if (_doc->isPlain()) {
        builder.plainText(_input.text, _jumbo);
    } else {
        builder.blocks();
    }
    const qreal width = _width;
    // layout() returns early for a width it already has. The sections are new here, so the width
    // is forgotten to make it run.
    _width = -1;
    if (width >= 0) layout(width);
}

void MessageBodyLayout::layout(qreal width) {
    if (!_built) build(width);
    if (width == _width) return;
    _width = width;
    qreal y = 0;
    for (size_t i = 0; i < _sections.size(); ++i) {
        // A gap goes on both sides of code and nowhere else. Text 40 high followed by code puts
        // the code at 40 + kCodeGap.
        Section &s = _sections[i];
        // `top` holds the gap before the section until the first layout.
        const qreal gap = i == 0 ? 0 : (s.code || (i > 0 && _sections[i - 1].code) ? kCodeGap : 0);
        y += gap;
        s.top = y;
        if (s.code) {
            s.code->layout(width);
            s.height = s.code->height();
        } else if (s.flow->shaped()) {
            s.flow->layout(width);
            s.height = s.flow->height();
        } else if (s.doc->textWidth() != width) {
            // Laying a document out again shapes all its text again; lines that were never
            // wrapped stay as they are at any width that still holds them (left to right only,
            // where a line's position does not depend on the width).
            // The lines are measured on the first new width, so a body that is never resized
            // pays nothing for it.
            if (!s.measured && s.doc->textWidth() >= 0) measureLines(s);
            // With a widest line of 180 and no soft wraps, going from 300 to 250 keeps the lines,
            // while 170 lays them out again. When they are kept, the document's own width stays
            // the old one, so the next resize is checked here again.
            const bool keeps = s.measured && !s.softWrapped && _style.direction == Qt::LeftToRight &&
                               width >= s.widestLine && s.doc->textWidth() >= 0;
            if (!keeps) {
                s.doc->setTextWidth(width);
                // The lines have changed, so they are measured afresh if the width changes once
                // more.
                s.measured = false;
            }
            s.height = s.doc->size().height();
        } else {
            s.height = s.doc->size().height();
        }
        y += s.height;
    }
    _height = y;
}

void MessageBodyLayout::measureLines(Section &s) {
    s.measured = true;
    s.softWrapped = false;
    s.widestLine = 0;
    for (QTextBlock block = s.doc->begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (!lines) continue;
        const qreal margin = block.blockFormat().leftMargin() + block.blockFormat().rightMargin();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            // The natural width leaves out the block's margins, but they take up room too: a line
            // of 120 in a block with a margin of 28 needs 148.
            s.widestLine = std::max(s.widestLine, line.naturalTextWidth() + margin);
            const int end = line.textStart() + line.textLength();
            // A line with another one after it in its block was wrapped by the layout unless it
            // ends in a line separator, which is how insert() stores a typed line break. Wrapped
            // lines could flow differently at a larger width, so they are not kept.
            if (i + 1 < lines->lineCount() &&
                (end <= 0 || s.doc->characterAt(block.position() + end - 1) != QChar::LineSeparator)) {
                s.softWrapped = true;
            }
        }
    }
    // Rounded up, so a line of 180.3 asks for 181 and is not squeezed by a fraction.
    s.widestLine = std::ceil(s.widestLine);
}

qreal MessageBodyLayout::naturalWidth() const {
    built();
    qreal w = 0;
    for (const Section &s : _sections) {
        // One code block makes the whole body take the full width. The body has to be laid out
        // first, because `_width` is this answer and also the cap below.
        if (s.code) return _width;
        const qreal ideal = s.flow->shaped() ? s.flow->idealWidth() : s.doc->idealWidth();
        w = std::max(w, ideal);
    }
    return std::min(_width, std::ceil(w));
}

void MessageBodyLayout::paint(QPainter &p, QPointF origin) const { paint(p, origin, {}, QColor()); }

std::optional<std::pair<int, int>> MessageBodyLayout::textPositionAt(QPointF point) const {
    built();
    for (int i = 0; i < int(_sections.size()); ++i) {
        const Section &s = _sections[size_t(i)];
        // Code cannot be selected by position. A point over code goes on to the next text section,
        // where it lies above the first line; if no text follows, there is no position.
        if (s.code) continue;
        const bool last = i + 1 == int(_sections.size());
        // A point below everything still counts for the last section, so a drag that leaves the
        // body at the bottom keeps selecting.
        if (point.y() < s.top + s.height || last) {
            const QPointF local = point - QPointF(0, s.top);
            const int pos = s.flow->shaped() ? s.flow->hitTest(local, false)
                                             : s.doc->documentLayout()->hitTest(local, Qt::FuzzyHit);
            if (pos < 0) return std::nullopt;
            return std::make_pair(i, pos);
        }
    }
    return std::nullopt;
}

void MessageBodyLayout::paint(QPainter &p, QPointF origin, const QList<TextRange> &selection,
                              const QColor &selectionColor) const {
    built();
    for (int index = 0; index < int(_sections.size()); ++index) {
        const Section &s = _sections[size_t(index)];
        const QPointF at = origin + QPointF(0, s.top);
        if (s.code) {
            s.code->paint(p, at);
            continue;
        }
        p.save();
        p.translate(at);
        if (s.flow->shaped()) {
            QList<body::TextFlow::Selection> selections;
            for (const TextRange &range : selection) {
                // Empty and reversed ranges are dropped, and so are those of other sections:
                // positions start again at 0 in each section.
                if (range.section == index && range.to > range.from) selections.append({range.from, range.to, selectionColor});
            }
            // The cast holds because the constructor makes this object, as an EmojiObjects.
            s.flow->paint(p, selections, _style.color, *static_cast<const EmojiObjects *>(_objectPainter.get()),
                          s.flow.get());
        } else {
            QAbstractTextDocumentLayout::PaintContext ctx;
            ctx.palette.setColor(QPalette::Text, _style.color);
            // Lets the document skip what lies outside the clip, which helps with long messages
            // that are only partly visible.
            if (p.hasClipping()) ctx.clip = p.clipBoundingRect();
            for (const TextRange &range : selection) {
                if (range.section != index || range.to <= range.from) continue;
                QAbstractTextDocumentLayout::Selection sel;
                sel.cursor = QTextCursor(s.doc.get());
                sel.cursor.setPosition(range.from);
                sel.cursor.setPosition(range.to, QTextCursor::KeepAnchor);
                sel.format.setBackground(selectionColor);
                ctx.selections.append(sel);
            }
            s.doc->documentLayout()->draw(&p, ctx);
        }
        // Quote bars beside each run of quoted blocks, bullets in their cells.
        qreal quoteTop = -1;
        // A negative top means that no bar is open. Quoted blocks in a row stretch one bar: blocks
        // at 0 to 20 and 20 to 40 followed by a plain one give a single bar from 0 to 40.
        qreal quoteBottom = -1;
        auto flushQuote = [&] {
            if (quoteTop < 0) return;
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(_style.color, 0.45));
            const qreal x = _style.direction == Qt::RightToLeft ? _width - 3 : 0;
            p.drawRoundedRect(QRectF(x, quoteTop, 3, quoteBottom - quoteTop), 1.5, 1.5);
            p.restore();
            quoteTop = -1;
        };
        // The document's blocks are walked in step with `s.blocks`, so the step to the next one
        // must happen in each round, whether the block is quoted or not.
        QTextBlock block = s.flow->shaped() ? QTextBlock() : s.doc->begin();
        for (int i = 0; i < s.blocks.size(); ++i) {
            const Section::Block &info = s.blocks[i];
            body::TextFlow::LineBox box;
            std::optional<body::TextFlow::LineBox> first;
            if (s.flow->shaped()) {
                box = s.flow->blockBox(i);
                if (info.bullet) first = s.flow->firstLine(i);
            } else {
                if (!block.isValid()) break;
                const QRectF rect = s.doc->documentLayout()->blockBoundingRect(block);
                box = {rect.top(), rect.height()};
                if (info.bullet && block.layout() && block.layout()->lineCount() > 0) {
                    const QTextLine line = block.layout()->lineAt(0);
                    first = body::TextFlow::LineBox{rect.top() + line.y(), line.height()};
                }
                block = block.next();
            }
            if (info.quoted) {
                if (quoteTop < 0) quoteTop = box.top;
                quoteBottom = box.top + box.height;
            } else {
                flushQuote();
            }
            if (first) {
                // The block's margin without its bullet cell, so the bullet lands in the room that
                // block() left free. From right to left the cell is mirrored at the other edge.
                const qreal margin = (info.quoted ? kQuoteInset : 0) + kIndentStep * info.indent;
                const qreal x = _style.direction == Qt::RightToLeft ? _width - margin - kBulletCell : margin;
                p.setFont(_style.font);
                p.setPen(_style.color);
                p.drawText(QRectF(x, first->top, kBulletCell, first->height), Qt::AlignCenter, QStringLiteral("\u2022"));
            }
        }
        // Draws the bar of a quote that runs to the end of the section, where no plain block
        // follows to close it.
        flushQuote();
        p.restore();
    }
}

std::optional<BodyAction> MessageBodyLayout::actionAt(QPointF point) const {
    built();
    for (size_t i = 0; i < _sections.size(); ++i) {
        const Section &s = _sections[i];
        // The bottom edge belongs to what comes next, and a point in the gap beside a code block
        // hits nothing.
        if (point.y() < s.top || point.y() >= s.top + s.height) continue;
        const QPointF local = point - QPointF(0, s.top);
        if (s.code) {
            switch (s.code->hitAt(local)) {
            // The action carries the section's index, which runCodeAction() needs to find the
            // block again.
            case CodeBlockHit::copy: return BodyAction{BodyActionKind::codeCopy, {}, {}, -1, int(i)};
            case CodeBlockHit::toggle: return BodyAction{BodyActionKind::codeToggle, {}, {}, -1, int(i)};
            default: return std::nullopt;
            }
        }
        // An exact hit is asked for, unlike in textPositionAt(), so the empty space after a line
        // does not trigger the link at its end.
        const int pos = s.flow->shaped() ? s.flow->hitTest(local, true)
                                         : s.doc->documentLayout()->hitTest(local, Qt::ExactHit);
        if (pos < 0) return std::nullopt;
        // The format is read from the flow even if a document did the layout, as both use the same
        // positions.
        const QTextCharFormat *format = s.flow->formatAt(pos);
        if (!format) return std::nullopt;
        const QVariant action = format->property(kActionProperty);
        if (!action.isValid()) return std::nullopt;
        const int index = action.toInt();
        if (index >= 0 && index < s.actions.size()) return s.actions[index];
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<MemberProfile> MessageBodyLayout::memberOf(const QString &userId) const {
    const auto found = _input.context.members.constFind(userId);
    if (found == _input.context.members.constEnd()) return std::nullopt;
    return found.value();
}

std::optional<QString> MessageBodyLayout::hoverTargetAt(QPointF point) const {
    const std::optional<BodyAction> action = actionAt(point);
    // Only masked links have something to tell: a bare address already shows its target in the
    // text.
    if (!action || action->kind != BodyActionKind::maskedLink) return std::nullopt;
    return action->target;
}

QRectF paintLinkHover(QPainter &p, QPointF entered, const QString &target, const Theme &theme, const QRectF &bounds) {
    QFont font = p.font();
    font.setPixelSize(12);
    const QFontMetricsF fm(font);
    constexpr qreal kPadX = 8;
    constexpr qreal kPadY = 4;
    // The text gets at most 420 - 16 = 404 units. Cutting in the middle keeps the start and the
    // end of the target, which say most about where it leads.
    const QString shown = fm.elidedText(target, Qt::ElideMiddle, 420 - 2 * kPadX);
    QRectF box(entered + QPointF(12, 18), QSizeF(fm.horizontalAdvance(shown) + 2 * kPadX, fm.height() + 2 * kPadY));
    if (box.right() > bounds.right()) box.moveRight(bounds.right());
    // With no room below, the box moves above the pointer and does not cover it. The left edge is
    // checked last, so in narrow bounds the start of the text stays in view.
    if (box.bottom() > bounds.bottom()) box.moveBottom(entered.y() - 4);
    if (box.left() < bounds.left()) box.moveLeft(bounds.left());
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(ColorRole::inverseSurface));
    p.drawRoundedRect(box, 6, 6);
    p.setFont(font);
    p.setPen(theme.color(ColorRole::inverseOnSurface));
    QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
    // The target reads left to right in any interface language; otherwise its punctuation could
    // change places.
    option.setTextDirection(Qt::LeftToRight);
    p.drawText(box.adjusted(kPadX, 0, -kPadX, 0), shown, option);
    p.restore();
    return box;
}

void MessageBodyLayout::revealSpoiler(int spoiler) {
    if (_revealed.contains(spoiler)) return;
    _revealed.insert(spoiler);
    // Builds again from the same parse, so the spoiler numbers in `_revealed` still fit.
    build(_width);
}

std::optional<QString> MessageBodyLayout::runCodeAction(const BodyAction &action) {
    built();
    // The action may come from an earlier build, so its index is checked, and below also that the
    // section there is code.
    if (action.section < 0 || action.section >= int(_sections.size())) return std::nullopt;
    CodeBlockLayout *code = _sections[size_t(action.section)].code.get();
    if (!code) return std::nullopt;
    if (action.kind == BodyActionKind::codeCopy) return code->copyToClipboard();
    if (action.kind == BodyActionKind::codeToggle) {
        code->setExpanded(!code->expanded());
        const qreal width = _width;
        // The block's new height moves all that follows it, but the width is unchanged; forgetting
        // it makes layout() run.
        _width = -1;
        layout(width);
    }
    return std::nullopt;
}

bool MessageBodyLayout::scrollCodeAt(QPointF point, qreal dx) {
    built();
    for (Section &s : _sections) {
        if (!s.code || point.y() < s.top || point.y() >= s.top + s.height) continue;
        const qreal before = s.code->scrollX();
        s.code->scrollBy(dx);
        // False at either end of the code or when it fits, so the caller can tell that the scroll
        // had no effect here.
        return s.code->scrollX() != before;
    }
    return false;
}

QString MessageBodyLayout::copyText(int section, int from, int to) const {
    built();
    if (section < 0 || section >= int(_sections.size()) || from >= to || !_doc) return {};
    const Section &s = _sections[size_t(section)];
    const QString &src = _doc->source;
    // The range is ignored for code: any non-empty one gives the whole block.
    if (s.code) return s.code->code();
    // Source offset of a document position; starts snap forward over markers, ends backward.
    auto srcAt = [&](int pos, bool isStart) {
        // An end is exclusive, so the piece to look for is the one holding the character before
        // it.
        const int probe = isStart ? pos : pos - 1;
        int last = -1;
        for (const Section::Piece &piece : s.pieces) {
            if (piece.docLength > 0 && probe >= piece.docStart && probe < piece.docStart + piece.docLength) {
                // For "**bold** x" the shown "bold" starts at 0 and its source at 2. Selecting 1
                // to 3 gives source 3 to 5, which is "ol". A piece that is not aligned is taken
                // whole on the next line.
                if (piece.aligned) return piece.srcStart + (pos - piece.docStart);
                return isStart ? piece.srcStart : piece.srcEnd;
            }
            if (piece.docLength > 0 && piece.docStart + piece.docLength <= probe) last = piece.srcEnd;
        }
        // No piece holds the position: this is the end of the last shown piece before it, or -1 if
        // there is none.
        return last;
    };
    const auto [first, firstPos] = s.flow->blockAt(from);
    // Uses the last selected character, so a selection that ends exactly where the next block
    // starts does not take that block in.
    const auto [last, lastPos] = s.flow->blockAt(to - 1);
    // The extra one stands for the break after the block, which takes up a position too.
    const int lastLength = int(s.flow->blocks()[size_t(last)].text.size()) + 1;
    int start = srcAt(from, true);
    int end = srcAt(to, false);
    // A selection from the start of a block also takes the markers before its first character, and
    // one to its end those after the last. All of "**bold** x" is therefore copied with its
    // asterisks, and a heading with its mark.
    if (from <= firstPos && first < s.blocks.size()) start = s.blocks[first].srcStart;
    if (to >= lastPos + lastLength - 1 && last < s.blocks.size()) end = s.blocks[last].srcEnd;
    if (start < 0 || end < start) return {};
    QString out;
    int cur = start;
    for (const Section::Piece &piece : s.pieces) {
        // Source text is copied as it is, except for substituted pieces: a mention link between
        // "hi " and " ok" comes out as "hi @Ann ok".
        if (!piece.substituted || piece.srcEnd <= start || piece.srcStart >= end) continue;
        // Keeps `cur` from moving back, so no part of the source is copied twice.
        if (piece.srcStart < cur) continue;
        out += QStringView(src).mid(cur, piece.srcStart - cur);
        out += piece.copy;
        cur = piece.srcEnd;
    }
    if (end > cur) out += QStringView(src).mid(cur, end - cur);
    return out;
}

QString MessageBodyLayout::copyAll() const {
    built();
    QStringList parts;
    for (size_t i = 0; i < _sections.size(); ++i) {
        const Section &s = _sections[i];
        if (s.code) {
            parts.append(s.code->code());
        } else {
            // The flow's end position covers all blocks, so markers at the outer edges are
            // included. An empty section gives an empty string and still takes a line.
            parts.append(copyText(int(i), 0, s.flow->position()));
        }
    }
    return parts.join(u'\n');
}

}  // namespace vantery

#include "message_body_layout.moc"
