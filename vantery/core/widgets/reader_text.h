#pragma once

// The word, sentence, line or character a reader asks for around an offset of a text, found in
// time linear in the text's length whatever the offset. The toolkit's default answer loops for
// ever at the text's end for words and sentences; every text interface of ours answers with this.

#include <QtCore/QString>
#include <QtGui/QAccessible>

namespace vantery {

enum class ReaderTextSide { before, at, after };

// The piece of `text` of `boundary` at, before or after `offset` (-1: the end), with its offsets;
// an empty text and -1, -1 when there is none (an offset outside the text, nothing before the
// first piece or after the last).
QString readerTextPiece(const QString &text, int offset, QAccessible::TextBoundaryType boundary, ReaderTextSide side,
                        int *start, int *end);

// A text interface whose words, sentences, lines and characters are found so, over its own text.
class ReaderTextInterface : public QAccessibleTextInterface {
public:
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override {
        return readerTextPiece(text(0, characterCount()), offset, boundary, ReaderTextSide::at, start, end);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override {
        return readerTextPiece(text(0, characterCount()), offset, boundary, ReaderTextSide::before, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int *start, int *end) const override {
        return readerTextPiece(text(0, characterCount()), offset, boundary, ReaderTextSide::after, start, end);
    }
};

}  // namespace vantery
