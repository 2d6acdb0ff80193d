#include "vantery/core/widgets/reader_text.h"

#include <QtCore/QTextBoundaryFinder>

namespace vantery {

namespace {

struct Span {
    int start = -1;
    int end = -1;
};

// A line feed, or the separators a rich text's paragraphs and its line breaks read as.
bool endsLine(QChar c) { return c == QChar::LineFeed || c == QChar::ParagraphSeparator || c == QChar::LineSeparator; }

// The line holding `offset`, its end included.
Span lineAt(const QString &text, int offset) {
    const int size = int(text.size());
    Span s;
    s.start = offset;
    while (s.start > 0 && !endsLine(text.at(s.start - 1))) --s.start;
    s.end = offset;
    while (s.end < size && !endsLine(text.at(s.end))) ++s.end;
    if (s.end < size) ++s.end;
    return s;
}

// The item (word, space between words, sentence, character) holding the character at `offset`,
// which lies inside the text. Each step moves the finder one boundary on: it ends.
Span itemAt(const QString &text, int offset, QTextBoundaryFinder::BoundaryType type) {
    const int size = int(text.size());
    QTextBoundaryFinder finder(type, text);
    const auto items = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    const bool graphemes = type == QTextBoundaryFinder::Grapheme;
    Span s;
    finder.setPosition(offset);
    s.start = offset;
    while (s.start > 0 && !(finder.isAtBoundary() && (graphemes || (finder.boundaryReasons() & items)))) {
        s.start = int(finder.toPreviousBoundary());
        if (s.start < 0) s.start = 0;
    }
    finder.setPosition(s.start);
    s.end = s.start;
    while (s.end < size) {
        const int next = int(finder.toNextBoundary());
        if (next < 0) {
            s.end = size;
            break;
        }
        s.end = next;
        if (graphemes || (finder.boundaryReasons() & items)) break;
    }
    return s;
}

Span pieceAt(const QString &text, int offset, QAccessible::TextBoundaryType boundary) {
    switch (boundary) {
        case QAccessible::CharBoundary:
            return itemAt(text, offset, QTextBoundaryFinder::Grapheme);
        case QAccessible::WordBoundary:
            return itemAt(text, offset, QTextBoundaryFinder::Word);
        case QAccessible::SentenceBoundary:
            return itemAt(text, offset, QTextBoundaryFinder::Sentence);
        case QAccessible::LineBoundary:
        case QAccessible::ParagraphBoundary:
            return lineAt(text, offset);
        case QAccessible::NoBoundary:
            break;
    }
    return Span{0, int(text.size())};
}

}  // namespace

QString readerTextPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, ReaderTextSide side,
                        int *start, int *end) {
    *start = *end = -1;
    const int size = int(text.size());
    if (offset == -1) offset = size;
    if (size == 0 || offset < 0 || offset > size) return {};
    if (boundary == QAccessible::NoBoundary) {
        if (side != ReaderTextSide::at) return {};
        *start = 0;
        *end = size;
        return text;
    }
    // At the end there is no character; a word, sentence or line there is the last one.
    if (offset == size && boundary == QAccessible::CharBoundary && side != ReaderTextSide::before) return {};
    Span s = pieceAt(text, offset == size ? size - 1 : offset, boundary);
    if (side == ReaderTextSide::before) {
        if (offset == size && boundary == QAccessible::CharBoundary) s.start = size;
        if (s.start <= 0) return {};
        s = pieceAt(text, s.start - 1, boundary);
    } else if (side == ReaderTextSide::after) {
        if (s.end >= size) return {};
        s = pieceAt(text, s.end, boundary);
    }
    *start = s.start;
    *end = s.end;
    return text.mid(s.start, s.end - s.start);
}

}  // namespace vantery
