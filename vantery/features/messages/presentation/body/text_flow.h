#pragma once

// The text of a body section as blocks of formatted runs, and a line layout of its own for the
// common case (left to right, scripts that need no shaping beyond the font's glyphs and
// advances). Glyphs and advances are looked up once; a new width only breaks lines again.
// Text that needs Qt's full engine (right to left, combining marks, missing glyphs, tabs ...)
// is left to a QTextDocument built from the same blocks.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QGlyphRun>
#include <QtGui/QRawFont>
#include <QtGui/QTextFormat>
#include <memory>
#include <vector>

class QPainter;
class QTextDocument;
class QObject;

namespace vantery::body {

// Properties of an emoji object's character format.
constexpr int kEmojiObject = QTextFormat::UserObject + 48;
constexpr int kActionProperty = QTextFormat::UserProperty + 480;
constexpr int kEmojiTextProperty = QTextFormat::UserProperty + 481;
constexpr int kEmojiSizeProperty = QTextFormat::UserProperty + 482;
constexpr int kCustomEmojiProperty = QTextFormat::UserProperty + 483;
constexpr int kEmojiAscentProperty = QTextFormat::UserProperty + 484;
constexpr int kEmojiDescentProperty = QTextFormat::UserProperty + 485;
// A run whose underline or strike is a chip's: its own colour, 2 px thick.
constexpr int kChipLineProperty = QTextFormat::UserProperty + 486;

class CustomEmojiPainter;

// Off, every flow is laid out by Qt's engine (tests compare the two).
void setOwnLineLayout(bool enabled);

class TextFlow {
public:
    struct Run {
        int length = 0;
        QTextCharFormat format;
    };
    struct Block {
        QString text;  // line feeds already turned into line separators
        QTextBlockFormat blockFormat;
        QTextCharFormat charFormat;
        QList<Run> runs;
    };

    TextFlow(QFont font, Qt::LayoutDirection direction) : _font(std::move(font)), _direction(direction) {}

    // Building: text goes to the last block.
    void newBlock() {
        if (!_blocks.empty()) ++_length;
        _blocks.emplace_back();
    }
    Block &lastBlock() { return _blocks.back(); }
    void append(const QString &text, const QTextCharFormat &format);
    // The document position the next character gets (blocks are separated by one position).
    int position() const { return _length; }
    const std::vector<Block> &blocks() const { return _blocks; }
    // The block holding a document position and the block's first position.
    std::pair<int, int> blockAt(int position) const;
    // The format of the character at a document position, null past the text.
    const QTextCharFormat *formatAt(int position) const;

    // A document holding the same blocks; laid out at `width` when it is not negative and an
    // object handler is given.
    std::unique_ptr<QTextDocument> toDocument(qreal width, QObject *objectHandler) const;

    // Looks glyphs and advances up; false when some text needs Qt's full engine.
    bool shape();
    bool shaped() const { return _shaped; }

    // Shaped flows only.
    void layout(qreal width);
    qreal height() const { return _height; }
    qreal idealWidth() const { return _idealWidth; }
    int lineCount() const;
    struct LineBox {
        qreal top = 0;
        qreal height = 0;
    };
    // The block's extent and its first line, relative to the flow.
    LineBox blockBox(int block) const;
    LineBox firstLine(int block) const;
    // Document position under `point`: the nearest cursor position, or with `exact` the
    // character whose box holds the point (-1 outside text).
    int hitTest(QPointF point, bool exact) const;
    struct Selection {
        int from = 0;
        int to = 0;
        QColor color;
    };
    void paint(QPainter &painter, const QList<Selection> &selections, const QColor &textColor,
               const CustomEmojiPainter &emoji, const void *owner) const;

private:
    struct FontData;
    struct Piece {  // a run as the layout and the painter see it
        int start = 0;
        int length = 0;
        int font = 0;
        bool object = false;
        qreal objectAscent = 0;
        QColor color;
        QColor background;
        bool underline = false;
        bool strike = false;
        bool dashed = false;  // a dashed underline
        QColor lineColor;     // the underline's and strike's own colour (then 2 px thick)
    };
    // Text between two break opportunities: a word and the blanks after it.
    struct Chunk {
        int start = 0;
        int wordEnd = 0;
        int end = 0;
        qreal word = 0;
        qreal blanks = 0;
        qreal bearing = 0;  // how far the word's last glyph reaches past its advance
    };
    struct PaintRun {
        QGlyphRun glyphs;
        QColor color;
        qreal left = 0;
        qreal right = 0;
        bool underline = false;
        bool strike = false;
        bool dashed = false;
        QColor lineColor;
    };
    struct Line {
        int start = 0;  // in the block's text
        int length = 0;
        qreal top = 0;
        qreal height = 0;
        qreal ascent = 0;
        qreal width = 0;  // without trailing blanks
        bool soft = false;  // ended for want of room
    };
    struct Shaped {
        std::vector<quint32> glyphs;
        std::vector<qreal> advances;
        std::vector<qreal> sums;  // sums[i]: the advances before i (exact: advances are in 1/64 px)
        std::vector<quint8> flags;  // kBreakBefore, kBlank, kObject, kSeparator
        std::vector<int> pieceOf;
        std::vector<Piece> pieces;
        std::vector<Chunk> chunks;
        struct Paragraph {  // a hard line: text [from, to) before its separator, its chunks
            int from = 0;
            int to = 0;
            int firstChunk = 0;
            int endChunk = 0;
        };
        std::vector<Paragraph> paragraphs;
        int emptyFont = 0;  // metrics of an empty line
        qreal margin = 0;   // left margin
        qreal margins = 0;  // both margins
        std::vector<Line> lines;
        qreal top = 0;
        qreal height = 0;
        mutable std::vector<std::vector<PaintRun>> paintRuns;  // per line, made on first paint
    };
    int fontFor(const QTextCharFormat &format);
    bool shapeBlock(const Block &block, Shaped &s);
    // Lays one hard line out; returns the width it needs to stay unbroken.
    qreal breakParagraph(Shaped &s, int paragraph, qreal available);
    // One line of a word too long for a line on its own, broken between any two characters;
    // returns where the next line starts.
    int breakAnywhere(Shaped &s, int from, int to, qreal available);
    void addLine(Shaped &s, int start, int end, qreal width, bool soft) const;
    qreal bearingOf(const Shaped &s, int index) const;
    qreal xOf(const Shaped &s, const Line &line, int index) const;
    int drawnEnd(const Shaped &s, const Line &line) const;
    const std::vector<PaintRun> &runsOf(const Shaped &s, int line) const;

    QFont _font;
    Qt::LayoutDirection _direction;
    std::vector<Block> _blocks;
    int _length = 0;
    bool _shaped = false;
    std::vector<std::shared_ptr<FontData>> _fonts;
    std::vector<std::pair<quint64, int>> _fontKeys;
    std::vector<std::pair<QTextCharFormat, Piece>> _looks;
    std::vector<Shaped> _shapes;
    qreal _width = -1;
    qreal _height = 0;
    qreal _idealWidth = 0;
    bool _softWrapped = true;
    qreal _unbrokenWidth = 0;  // the width the last layout needed to break no line
};

// Draws emoji objects: standard emoji from the colour font, custom ones from their pictures.
class CustomEmojiPainter {
public:
    virtual ~CustomEmojiPainter() = default;
    virtual void drawEmoji(QPainter *painter, const QRectF &rect, const void *owner, int position,
                           const QTextFormat &format) const = 0;
};

}  // namespace vantery::body
