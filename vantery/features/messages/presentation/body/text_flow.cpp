#include "vantery/features/messages/presentation/body/text_flow.h"

#include <QtCore/QHash>
#include <QtCore/QTextBoundaryFinder>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vantery::body {
namespace {

constexpr quint8 kBreakBefore = 1;
constexpr quint8 kBlank = 2;
constexpr quint8 kObject = 4;
constexpr quint8 kSeparator = 8;

// Characters drawn with the font's own glyphs and advances, one glyph each, left to right:
// Latin, Greek, Cyrillic and the common punctuation and symbols. Combining marks, format
// characters, tabs and everything else go to Qt's engine.
bool isSimple(char16_t c) {
    if (c < 0x20) return false;
    if (c < 0x0590) return !(c >= 0x0300 && c <= 0x036F) && !(c >= 0x0483 && c <= 0x0489) && c != 0xAD;
    if (c >= 0x1E00 && c <= 0x1FFF) return true;
    if (c >= 0x2000 && c <= 0x2BFF) {
        return !(c >= 0x200B && c <= 0x200F) && !(c >= 0x202A && c <= 0x202E) && !(c >= 0x2060 && c <= 0x206F) &&
               !(c >= 0x20D0 && c <= 0x20FF);
    }
    return false;
}

bool isBlank(QChar c) { return c.isSpace() && c.decompositionTag() != QChar::NoBreak; }

bool ownLineLayout = true;

}  // namespace

void setOwnLineLayout(bool enabled) { ownLineLayout = enabled; }

std::pair<int, int> TextFlow::blockAt(int position) const {
    int start = 0;
    for (int b = 0; b < int(_blocks.size()); ++b) {
        const int next = start + int(_blocks[size_t(b)].text.size()) + 1;
        if (position < next || b + 1 == int(_blocks.size())) return {b, start};
        start = next;
    }
    return {0, 0};
}

const QTextCharFormat *TextFlow::formatAt(int position) const {
    const auto [b, start] = blockAt(position);
    if (_blocks.empty()) return nullptr;
    int at = start;
    for (const Run &run : _blocks[size_t(b)].runs) {
        if (position >= at && position < at + run.length) return &run.format;
        at += run.length;
    }
    return nullptr;
}

// A font as the flow uses it, shared by every flow drawn with it. Advances, pair kerning and
// ink of the first glyphs (the Latin ones) are kept in tables, filled as they are met: asking
// the font for a run's kerned advances searches its pair table for every glyph.
struct TextFlow::FontData {
    static constexpr quint32 kDense = 256;
    static constexpr qint16 kUnknownKern = std::numeric_limits<qint16>::min();
    QRawFont raw;
    qreal ascent = 0;
    qreal descent = 0;
    QHash<quint32, qreal> bearings;  // how far a glyph's ink reaches past its advance
    std::vector<qreal> denseBearings;
    std::vector<qreal> advances;  // unkerned, NaN until asked
    std::vector<qint16> kerning;  // of a pair, in 1/64 px as the font engine keeps it

    qreal bearing(quint32 glyph) {
        if (glyph < kDense) {
            if (denseBearings.empty()) denseBearings.assign(kDense, qQNaN());
            qreal &known = denseBearings[glyph];
            if (std::isnan(known)) known = measureBearing(glyph);
            return known;
        }
        if (const auto found = bearings.constFind(glyph); found != bearings.constEnd()) return found.value();
        const qreal over = measureBearing(glyph);
        bearings.insert(glyph, over);
        return over;
    }
    qreal measureBearing(quint32 glyph) const {
        const QRectF ink = raw.boundingRect(glyph);
        const QList<QPointF> advance = raw.advancesForGlyphIndexes(QList<quint32>{glyph});
        return ink.isEmpty() || advance.isEmpty() ? 0 : std::max<qreal>(0, ink.right() - advance[0].x());
    }
    // Glyphs below kDense only.
    qreal advance(quint32 glyph) {
        if (advances.empty()) advances.assign(kDense, qQNaN());
        qreal &known = advances[glyph];
        if (std::isnan(known)) {
            QPointF a;
            raw.advancesForGlyphIndexes(&glyph, &a, 1, QRawFont::SeparateAdvances);
            known = a.x();
        }
        return known;
    }
    // What kerning adds to the advance of `left` before `right` (the engine's sum, exactly:
    // advances and kerning are both in 1/64 px).
    qreal kern(quint32 left, quint32 right) {
        if (kerning.empty()) kerning.assign(size_t(kDense) * kDense, kUnknownKern);
        qint16 &known = kerning[size_t(left) * kDense + right];
        if (known == kUnknownKern) {
            const quint32 pair[2] = {left, right};
            QPointF kerned[2];
            raw.advancesForGlyphIndexes(pair, kerned, 2, QRawFont::KernedAdvances);
            known = qint16(std::lround((kerned[0].x() - advance(left)) * 64));
        }
        return known / 64.0;
    }
};

void TextFlow::append(const QString &text, const QTextCharFormat &format) {
    if (text.isEmpty()) return;
    if (_blocks.empty()) _blocks.emplace_back();
    Block &b = _blocks.back();
    b.text += text;
    b.runs.append({int(text.size()), format});
    _length += int(text.size());
}

std::unique_ptr<QTextDocument> TextFlow::toDocument(qreal width, QObject *objectHandler) const {
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(_font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(_direction);
    doc->setDefaultTextOption(option);
    if (objectHandler) {
        // The layout is made on the empty document at the width it will be shown at, so the
        // content is laid out once, when the edit block ends.
        doc->setTextWidth(width);
        doc->documentLayout()->registerHandler(kEmojiObject, objectHandler);
    }
    QTextCursor cursor(doc.get());
    cursor.beginEditBlock();
    for (size_t i = 0; i < _blocks.size(); ++i) {
        const Block &b = _blocks[i];
        if (i > 0) cursor.insertBlock();
        cursor.setBlockFormat(b.blockFormat);
        cursor.setBlockCharFormat(b.charFormat);
        int at = 0;
        for (const Run &run : b.runs) {
            cursor.insertText(b.text.mid(at, run.length), run.format);
            at += run.length;
        }
    }
    cursor.endEditBlock();
    return doc;
}

int TextFlow::fontFor(const QTextCharFormat &format) {
    const QVariant px = format.property(QTextFormat::FontPixelSize);
    const QVariant weight = format.property(QTextFormat::FontWeight);
    const bool italic = format.boolProperty(QTextFormat::FontItalic);
    const bool families = format.hasProperty(QTextFormat::FontFamilies);
    const quint64 key = (quint64(px.isValid() ? px.toInt() : 0) << 32) | (quint64(weight.isValid() ? weight.toInt() : 0) << 8) |
                        (italic ? 1 : 0) | (families ? 2 : 0);
    for (const auto &[k, index] : _fontKeys) {
        if (k == key) return index;
    }
    // Fonts are resolved the way the text engine resolves a fragment's font against the
    // document's, and kept for every flow with the same base font.
    static QHash<QString, std::shared_ptr<FontData>> cache;
    // The base font's key is long to make; bodies share a few base fonts.
    thread_local std::vector<std::pair<QFont, QString>> baseKeys;
    auto base = std::find_if(baseKeys.begin(), baseKeys.end(), [&](const auto &b) { return b.first == _font; });
    if (base == baseKeys.end()) {
        if (baseKeys.size() >= 8) baseKeys.clear();
        baseKeys.emplace_back(_font, _font.key());
        base = baseKeys.end() - 1;
    }
    const QString cacheKey = base->second + u'|' + QString::number(key);
    std::shared_ptr<FontData> &data = cache[cacheKey];
    if (!data) {
        data = std::make_shared<FontData>();
        const QFont font = format.font().resolve(_font);
        data->raw = QRawFont::fromFont(font);
        data->ascent = data->raw.ascent();
        data->descent = data->raw.descent();
    }
    _fonts.push_back(data);
    _fontKeys.emplace_back(key, int(_fonts.size()) - 1);
    return int(_fonts.size()) - 1;
}

bool TextFlow::shape() {
    _shaped = false;
    _width = -1;
    if (_direction != Qt::LeftToRight || !ownLineLayout) return false;
    if (_blocks.empty()) _blocks.emplace_back();
    _shapes.assign(_blocks.size(), Shaped());
    for (size_t i = 0; i < _blocks.size(); ++i) {
        if (!shapeBlock(_blocks[i], _shapes[i])) {
            _shapes.clear();
            return false;
        }
    }
    _shaped = true;
    return true;
}

bool TextFlow::shapeBlock(const Block &block, Shaped &s) {
    const QString &text = block.text;
    const int n = int(text.size());
    s.margin = block.blockFormat.leftMargin();
    s.margins = s.margin + block.blockFormat.rightMargin();
    s.emptyFont = fontFor(block.charFormat);
    s.glyphs.assign(size_t(n), 0);
    s.advances.assign(size_t(n), 0);
    s.flags.assign(size_t(n), 0);
    s.pieceOf.assign(size_t(n), 0);
    s.pieces.clear();
    s.pieces.reserve(size_t(block.runs.size()));
    int at = 0;
    for (const Run &run : block.runs) {
        // A body uses a handful of formats: their looks are read once (formats compare by hash
        // first, so a miss is cheap).
        // Formats that carry an action are each a body's own (one per link, mention, spoiler):
        // they are read directly, and kept out of the table so lookups stay short.
        Piece piece;
        const bool ownAction = run.format.hasProperty(kActionProperty);
        auto known = ownAction ? _looks.end()
                               : std::find_if(_looks.begin(), _looks.end(), [&](const auto &l) { return l.first == run.format; });
        if (known != _looks.end()) {
            piece = known->second;
        } else {
            piece.font = fontFor(run.format);
            piece.object = run.format.objectType() == kEmojiObject;
            piece.color = run.format.foreground().color();
            if (run.format.hasProperty(QTextFormat::BackgroundBrush)) piece.background = run.format.background().color();
            piece.underline = run.format.fontUnderline() ||
                              run.format.underlineStyle() == QTextCharFormat::DashUnderline;
            piece.strike = run.format.fontStrikeOut();
            piece.dashed = run.format.underlineStyle() == QTextCharFormat::DashUnderline;
            if (run.format.boolProperty(kChipLineProperty)) piece.lineColor = run.format.underlineColor();
            if (!piece.object && !ownAction && _looks.size() < 32) _looks.emplace_back(run.format, piece);
        }
        piece.start = at;
        piece.length = run.length;
        const int index = int(s.pieces.size());
        if (piece.object) {
            if (run.length != 1 || text[at] != QChar::ObjectReplacementCharacter) return false;
            const qreal size = run.format.doubleProperty(kEmojiSizeProperty);
            s.advances[size_t(at)] = size + (run.format.hasProperty(kCustomEmojiProperty) ? 2 : 0);
            s.flags[size_t(at)] = kObject;
            piece.objectAscent = run.format.doubleProperty(kEmojiAscentProperty);
            s.pieceOf[size_t(at)] = index;
        } else {
            FontData &font = *_fonts[size_t(piece.font)];
            int glyphCount = run.length;
            if (!font.raw.isValid() ||
                !font.raw.glyphIndexesForChars(text.constData() + at, run.length, s.glyphs.data() + at, &glyphCount) ||
                glyphCount != run.length) {
                return false;
            }
            for (int i = at; i < at + run.length; ++i) {
                const QChar c = text[i];
                s.pieceOf[size_t(i)] = index;
                if (c == QChar::LineSeparator) {
                    s.flags[size_t(i)] = kSeparator;
                    s.glyphs[size_t(i)] = 0;
                    continue;
                }
                if (!isSimple(c.unicode()) || s.glyphs[size_t(i)] == 0) return false;
                if (isBlank(c)) s.flags[size_t(i)] = kBlank;
            }
            // Kerned as the text engine kerns a run: each glyph by the pair it makes with the next.
            const quint32 *glyphs = s.glyphs.data() + at;
            const bool dense = std::all_of(glyphs, glyphs + run.length, [](quint32 g) { return g < FontData::kDense; });
            if (dense) {
                for (int i = 0; i < run.length; ++i) {
                    if (s.flags[size_t(at + i)] & kSeparator) continue;
                    qreal a = font.advance(glyphs[i]);
                    if (i + 1 < run.length) a += font.kern(glyphs[i], glyphs[i + 1]);
                    s.advances[size_t(at + i)] = a;
                }
            } else {
                thread_local std::vector<QPointF> advances;
                advances.resize(size_t(run.length));
                font.raw.advancesForGlyphIndexes(glyphs, advances.data(), run.length, QRawFont::KernedAdvances);
                for (int i = 0; i < run.length; ++i) {
                    if (!(s.flags[size_t(at + i)] & kSeparator)) s.advances[size_t(at + i)] = advances[size_t(i)].x();
                }
            }
        }
        s.pieces.push_back(piece);
        at += run.length;
    }
    if (at != n) return false;

    s.sums.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) s.sums[size_t(i) + 1] = s.sums[size_t(i)] + s.advances[size_t(i)];

    // Break opportunities, as the text engine finds them.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype p = finder.toNextBoundary(); p > 0 && p < n; p = finder.toNextBoundary()) s.flags[size_t(p)] |= kBreakBefore;

    // Hard lines and their chunks. An object stands alone: a line may break on either side.
    s.chunks.clear();
    s.paragraphs.clear();
    int from = 0;
    while (true) {
        int to = from;
        while (to < n && !(s.flags[size_t(to)] & kSeparator)) ++to;
        Shaped::Paragraph p{from, to, int(s.chunks.size()), 0};
        int i = from;
        while (i < to) {
            Chunk c;
            c.start = i;
            int end = i + 1;
            if (!(s.flags[size_t(i)] & kObject) && !(s.flags[size_t(i)] & kBlank)) {
                while (end < to && !(s.flags[size_t(end)] & (kBreakBefore | kObject))) ++end;
            } else if (s.flags[size_t(i)] & kBlank) {
                while (end < to && (s.flags[size_t(end)] & kBlank) && !(s.flags[size_t(end)] & kBreakBefore)) ++end;
            }
            int wordEnd = end;
            while (wordEnd > i && (s.flags[size_t(wordEnd - 1)] & kBlank)) --wordEnd;
            c.wordEnd = wordEnd;
            c.end = end;
            c.word = s.sums[size_t(wordEnd)] - s.sums[size_t(i)];
            c.blanks = s.sums[size_t(end)] - s.sums[size_t(wordEnd)];
            if (wordEnd > i && !(s.flags[size_t(wordEnd - 1)] & kObject)) c.bearing = bearingOf(s, wordEnd - 1);
            s.chunks.push_back(c);
            i = end;
        }
        p.endChunk = int(s.chunks.size());
        s.paragraphs.push_back(p);
        if (to >= n) break;
        from = to + 1;
    }
    return true;
}

qreal TextFlow::bearingOf(const Shaped &s, int index) const {
    const Piece &piece = s.pieces[size_t(s.pieceOf[size_t(index)])];
    if (piece.object) return 0;
    return _fonts[size_t(piece.font)]->bearing(s.glyphs[size_t(index)]);
}

void TextFlow::layout(qreal width) {
    if (!_shaped || width == _width) return;
    // Lines that were never broken for want of room stay as they are at any width that holds
    // them all.
    if (_width >= 0 && !_softWrapped && width >= _unbrokenWidth) {
        _width = width;
        return;
    }
    _width = width;
    _softWrapped = false;
    _unbrokenWidth = 0;
    qreal y = 0;
    for (Shaped &s : _shapes) {
        s.lines.clear();
        s.paintRuns.clear();
        const qreal available = width - s.margins;
        for (int p = 0; p < int(s.paragraphs.size()); ++p) {
            _unbrokenWidth = std::max(_unbrokenWidth, breakParagraph(s, p, available) + s.margins);
        }
        s.top = y;
        qreal h = 0;
        for (Line &line : s.lines) {
            line.top = h;
            h += line.height;
            if (line.soft) _softWrapped = true;
        }
        s.height = h;
        y += h;
    }
    _height = y;
    // As wide as the widest line at this width.
    _idealWidth = 0;
    for (const Shaped &s : _shapes) {
        for (const Line &line : s.lines) _idealWidth = std::max(_idealWidth, line.width + s.margins);
    }
}

qreal TextFlow::breakParagraph(Shaped &s, int index, qreal available) {
    const Shaped::Paragraph p = s.paragraphs[size_t(index)];
    const int withSeparator = p.to < int(s.flags.size()) ? p.to + 1 : p.to;
    if (p.firstChunk == p.endChunk) {
        addLine(s, p.from, withSeparator, 0, false);
        return 0;
    }
    qreal needed = 0;
    int c = p.firstChunk;
    int pos = s.chunks[size_t(c)].start;
    while (c < p.endChunk) {
        const int start = pos;
        const int startChunk = c;
        qreal committed = 0;
        qreal lastBlanks = 0;
        qreal lastInk = 0;  // of the last glyph of the last word tried
        bool any = false;
        bool soft = false;
        while (c < p.endChunk) {
            const Chunk &chunk = s.chunks[size_t(c)];
            qreal word = chunk.word;
            qreal blanks = chunk.blanks;
            if (pos > chunk.start) {  // the rest of a word broken on the line before
                word = pos < chunk.wordEnd ? s.sums[size_t(chunk.wordEnd)] - s.sums[size_t(pos)] : 0;
                const int blanksFrom = std::max(pos, chunk.wordEnd);
                blanks = s.sums[size_t(chunk.end)] - s.sums[size_t(blanksFrom)];
            }
            const bool hasWord = pos < chunk.wordEnd;
            if (hasWord) {
                const qreal newWidth = committed + word + chunk.bearing;
                if (any && newWidth > available) {
                    soft = true;
                    lastInk = chunk.bearing;
                    break;
                }
                needed = std::max(needed, newWidth);
                any = true;
                lastInk = chunk.bearing;
            }
            committed += word + blanks;
            lastBlanks = hasWord ? blanks : lastBlanks + blanks;
            ++c;
            pos = c < p.endChunk ? s.chunks[size_t(c)].start : p.to;
        }
        const qreal textWidth = committed - lastBlanks;
        if (any && textWidth > available) {
            // The line's first word is longer than the line: it breaks between characters.
            const int next = breakAnywhere(s, start, p.to, available);
            needed = std::max(needed, textWidth);
            if (next >= p.to) return needed;
            pos = next;
            // On from the line's own chunk: a word broken over many lines is walked once.
            c = startChunk;
            while (s.chunks[size_t(c)].end <= next) ++c;
            continue;
        }
        // As in Qt's layout, a line counts the ink past the advance of the last glyph it tried: of
        // the word that ended it, or of the word that did not fit (a slanted last letter, when
        // the oblique is made from an upright font, reaches several pixels past its advance).
        addLine(s, start, soft ? pos : withSeparator, textWidth + (soft || lastBlanks == 0 ? lastInk : 0), soft);
    }
    return needed;
}

int TextFlow::breakAnywhere(Shaped &s, int from, int to, qreal available) {
    qreal committed = 0;
    qreal lastBlanks = 0;
    int i = from;
    bool any = false;
    while (i < to) {
        if (s.flags[size_t(i)] & kBlank) {
            committed += s.advances[size_t(i)];
            lastBlanks += s.advances[size_t(i)];
            ++i;
            continue;
        }
        const qreal newWidth = committed + s.advances[size_t(i)] + bearingOf(s, i);
        if (any && newWidth > available) break;
        committed += s.advances[size_t(i)];
        lastBlanks = 0;
        any = true;
        ++i;
    }
    const bool soft = i < to;
    const int end = soft ? i : (to < int(s.flags.size()) ? to + 1 : to);
    // A line filled to the edge counts the ink of its last glyph, as Qt's does.
    const qreal ink = soft && lastBlanks == 0 && i > from ? bearingOf(s, i - 1) : 0;
    addLine(s, from, end, committed - lastBlanks + ink, soft);
    return soft ? i : to + 1;
}

void TextFlow::addLine(Shaped &s, int start, int end, qreal width, bool soft) const {
    Line line;
    line.start = start;
    line.length = end - start;
    line.width = width;
    line.soft = soft;
    qreal ascent = 0;
    qreal descent = 0;
    auto take = [&](int pieceIndex) {
        const Piece &piece = s.pieces[size_t(pieceIndex)];
        if (piece.object) {
            ascent = std::max(ascent, piece.objectAscent);
        } else {
            ascent = std::max(ascent, _fonts[size_t(piece.font)]->ascent);
            descent = std::max(descent, _fonts[size_t(piece.font)]->descent);
        }
    };
    if (end > start) {
        for (int k = s.pieceOf[size_t(start)]; k <= s.pieceOf[size_t(end - 1)]; ++k) take(k);
    } else if (start > 0) {
        take(s.pieceOf[size_t(start - 1)]);
    } else {
        ascent = _fonts[size_t(s.emptyFont)]->ascent;
        descent = _fonts[size_t(s.emptyFont)]->descent;
    }
    line.ascent = ascent;
    line.height = std::ceil(ascent + descent);
    s.lines.push_back(line);
}

int TextFlow::lineCount() const {
    int n = 0;
    for (const Shaped &s : _shapes) n += int(s.lines.size());
    return n;
}

TextFlow::LineBox TextFlow::blockBox(int block) const {
    if (block < 0 || block >= int(_shapes.size())) return {};
    return {_shapes[size_t(block)].top, _shapes[size_t(block)].height};
}

TextFlow::LineBox TextFlow::firstLine(int block) const {
    if (block < 0 || block >= int(_shapes.size()) || _shapes[size_t(block)].lines.empty()) return {};
    const Shaped &s = _shapes[size_t(block)];
    return {s.top + s.lines.front().top, s.lines.front().height};
}

// Where a line's drawn text ends: the blanks a line was broken after are not drawn (no
// background, no underline), as in Qt's layout.
int TextFlow::drawnEnd(const Shaped &s, const Line &line) const {
    int end = line.start + line.length;
    if (line.soft) {
        while (end > line.start && (s.flags[size_t(end - 1)] & kBlank)) --end;
    }
    return end;
}

qreal TextFlow::xOf(const Shaped &s, const Line &line, int index) const {
    return s.margin + s.sums[size_t(index)] - s.sums[size_t(line.start)];
}

int TextFlow::hitTest(QPointF point, bool exact) const {
    if (!_shaped || _shapes.empty()) return -1;
    if (exact && (point.y() < 0 || point.y() >= _height)) return -1;
    int position = 0;
    for (size_t b = 0; b < _shapes.size(); ++b) {
        const Shaped &s = _shapes[b];
        const bool lastBlock = b + 1 == _shapes.size();
        // A point on the line between two blocks belongs to the upper one, as in Qt's layout.
        if (point.y() > s.top + s.height && !lastBlock) {
            position += int(_blocks[b].text.size()) + 1;
            continue;
        }
        // Under the block's last line (only on its lower edge, or under the last block).
        if (point.y() >= s.top + s.height) return position + int(_blocks[b].text.size());
        for (size_t l = 0; l < s.lines.size(); ++l) {
            const Line &line = s.lines[l];
            if (point.y() >= s.top + line.top + line.height && l + 1 < s.lines.size()) continue;
            const int lineEnd = line.start + line.length;
            const bool lastLine = l + 1 == s.lines.size();
            // A line's closing separator or blank is not hit (the position after it is shown at
            // the start of the next line).
            int end = lineEnd;
            if (end > line.start && (s.flags[size_t(end - 1)] & (kSeparator | (lastLine ? 0 : kBlank)))) --end;
            qreal x = s.margin;
            if (exact && point.x() < x) return -1;
            for (int i = line.start; i < end; ++i) {
                const qreal next = x + s.advances[size_t(i)];
                if (exact ? point.x() < next : point.x() < (x + next) / 2) return position + i;
                x = next;
            }
            if (exact) return -1;
            // Past a line broken inside a word: before its last character.
            if (!lastLine && end == lineEnd && point.x() >= x) return position + end - 1;
            return position + end;
        }
        return exact ? -1 : position;
    }
    return -1;
}

const std::vector<TextFlow::PaintRun> &TextFlow::runsOf(const Shaped &s, int lineIndex) const {
    if (s.paintRuns.size() != s.lines.size()) s.paintRuns.assign(s.lines.size(), {});
    std::vector<PaintRun> &runs = s.paintRuns[size_t(lineIndex)];
    const Line &line = s.lines[size_t(lineIndex)];
    if (!runs.empty() || line.length == 0) return runs;
    const int end = drawnEnd(s, line);
    qreal x = s.margin;
    int i = line.start;
    while (i < end) {
        const int pieceIndex = s.pieceOf[size_t(i)];
        const Piece &piece = s.pieces[size_t(pieceIndex)];
        const int pieceEnd = std::min(end, piece.start + piece.length);
        if (piece.object) {
            x += s.advances[size_t(i)];
            i = pieceEnd;
            continue;
        }
        const qreal left = x;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        glyphs.reserve(pieceEnd - i);
        positions.reserve(pieceEnd - i);
        for (; i < pieceEnd; ++i) {
            if (!(s.flags[size_t(i)] & kSeparator)) {
                glyphs.append(s.glyphs[size_t(i)]);
                positions.append(QPointF(x, 0));
            }
            x += s.advances[size_t(i)];
        }
        if (glyphs.isEmpty()) continue;
        PaintRun run;
        run.glyphs.setRawFont(_fonts[size_t(piece.font)]->raw);
        run.glyphs.setGlyphIndexes(glyphs);
        run.glyphs.setPositions(positions);
        run.underline = piece.underline;
        run.strike = piece.strike;
        run.dashed = piece.dashed;
        run.lineColor = piece.lineColor;
        run.left = left;
        run.right = x;
        run.color = piece.color;
        runs.push_back(std::move(run));
    }
    return runs;
}

void TextFlow::paint(QPainter &p, const QList<Selection> &selections, const QColor &textColor,
                     const CustomEmojiPainter &emoji, const void *owner) const {
    if (!_shaped) return;
    // Only the lines in the clip are drawn: a long body costs what is on screen.
    const bool clipped = p.hasClipping();
    const QRectF clip = clipped ? p.clipBoundingRect() : QRectF();
    int position = 0;
    for (size_t b = 0; b < _shapes.size(); ++b) {
        const Shaped &s = _shapes[b];
        const Block &block = _blocks[b];
        if (clipped && (s.top > clip.bottom() || s.top + s.height < clip.top())) {
            position += int(block.text.size()) + 1;
            continue;
        }
        size_t firstLine = 0;
        if (clipped) {
            const qreal above = clip.top() - s.top;
            firstLine = size_t(std::upper_bound(s.lines.begin(), s.lines.end(), above,
                                                [](qreal y, const Line &line) { return y < line.top + line.height; }) -
                               s.lines.begin());
        }
        for (size_t l = firstLine; l < s.lines.size(); ++l) {
            const Line &line = s.lines[l];
            const qreal top = s.top + line.top;
            if (clipped && top > clip.bottom()) break;
            const int end = line.start + line.length;
            // Backgrounds of the runs, then the selection, then the text.
            qreal x = s.margin;
            const int drawn = drawnEnd(s, line);
            for (int i = line.start; i < drawn;) {
                const Piece &piece = s.pieces[size_t(s.pieceOf[size_t(i)])];
                const int pieceEnd = std::min(drawn, piece.start + piece.length);
                const qreal w = s.sums[size_t(pieceEnd)] - s.sums[size_t(i)];
                if (piece.background.isValid() && piece.background.alpha() > 0) {
                    p.fillRect(QRectF(x, top, w, line.height), piece.background);
                }
                x += w;
                i = pieceEnd;
            }
            for (const Selection &sel : selections) {
                const int from = std::max(sel.from - position, line.start);
                const int to = std::min(sel.to - position, end);
                if (to <= from) continue;
                const qreal x0 = xOf(s, line, from);
                const qreal x1 = x0 + s.sums[size_t(to)] - s.sums[size_t(from)];
                p.fillRect(QRectF(x0, top, x1 - x0, line.height), sel.color);
            }
            const qreal baseline = top + line.ascent;
            for (const PaintRun &run : runsOf(s, int(l))) {
                const QColor color = run.color.isValid() ? run.color : textColor;
                p.setPen(color);
                p.drawGlyphRun(QPointF(0, baseline), run.glyphs);
                if (run.underline || run.strike) {
                    // Where the text engine puts its lines: a thickness-wide line under the
                    // baseline, and a third of the ascent above it.
                    const QRawFont &font = run.glyphs.rawFont();
                    QPen pen(run.lineColor.isValid() ? run.lineColor : color);
                    pen.setWidthF(run.lineColor.isValid() ? 2.0 : std::max<qreal>(1, font.lineThickness()));
                    pen.setCapStyle(Qt::FlatCap);
                    if (run.dashed) pen.setStyle(Qt::DashLine);
                    p.save();
                    p.setPen(pen);
                    const QLineF line(std::floor(run.left), baseline, std::floor(run.right), baseline);
                    if (run.underline) p.drawLine(line.translated(0, std::ceil(font.underlinePosition()) + 0.5));
                    if (run.strike) p.drawLine(line.translated(0, -font.ascent() / 3.0));
                    p.restore();
                }
            }
            x = s.margin;
            for (int i = line.start; i < end; ++i) {
                if (s.flags[size_t(i)] & kObject) {
                    const Piece &piece = s.pieces[size_t(s.pieceOf[size_t(i)])];
                    const QRectF rect(x, baseline - piece.objectAscent, s.advances[size_t(i)], piece.objectAscent);
                    const int runIndex = int(&piece - s.pieces.data());
                    emoji.drawEmoji(&p, rect, owner, position + i, block.runs[runIndex].format);
                }
                x += s.advances[size_t(i)];
            }
        }
        position += int(block.text.size()) + 1;
    }
}

}  // namespace vantery::body
