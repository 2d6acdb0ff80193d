#pragma once

// The composer's text field: a plain-text QTextEdit kept in step with the editing controller
// (every edit passes the sent-length limiter and the chip rules; the caret snaps over chips)
// and styled from the controller's spans by a highlighter.

#include <QtGui/QSyntaxHighlighter>
#include <QtWidgets/QTextEdit>
#include <functional>

#include "vantery/features/messages/application/composer/markdown_editing_controller.h"

namespace vantery::composer {

class ComposerHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    ComposerHighlighter(MarkdownEditingController *controller, QTextDocument *document);
    // Rebuilds the spans and rehighlights the lines whose formats changed.
    void refresh();
    void setColours(const QColor &text, const QColor &secondary, const QColor &primary, qreal baseSize);

protected:
    void highlightBlock(const QString &text) override;

private:
    QTextCharFormat formatOf(const ComposerSpanStyle &style) const;
    MarkdownEditingController *_controller;
    QList<ComposerSpan> _spans;
    QHash<int, QList<ComposerSpan>> _lineSpans;  // block number -> spans (line-relative)
    QColor _text;
    QColor _secondary;
    QColor _primary;
    qreal _baseSize = 14;
};

class ComposerTextField : public QTextEdit {
    Q_OBJECT
public:
    // Asked before the field handles a key press; true when the key was taken.
    using KeyHook = std::function<bool(QKeyEvent *)>;
    // Files pasted or dropped into the field; true when they were taken.
    using FilesHook = std::function<bool(const QMimeData *)>;

    ComposerTextField(MarkdownEditingController *controller, QWidget *parent = nullptr);

    void setKeyHook(KeyHook hook) { _keyHook = std::move(hook); }
    void setFilesHook(FilesHook hook) { _filesHook = std::move(hook); }
    // The hint is the field's name to a reader too.
    void setPlaceholder(const QString &text) {
        setPlaceholderText(text);
        setAccessibleName(text);
    }
    ComposerHighlighter *highlighter() const { return _highlighter; }
    // The rectangle of the selection in this widget's coordinates (first end point's line).
    std::optional<QRect> selectionRect() const;

    // Pasted or dropped content: files go to the files hook, text is inserted as plain text.
    void insertFromMimeData(const QMimeData *source) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // An edit (a paste, a drop) was cut to keep the sent length within the limit.
    void inputCut();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void onDocumentEdited();
    void onCursorMoved();
    void pullFromController();
    ComposerValue currentValue() const;
    void applyColours();
    void fitHeight();

    MarkdownEditingController *_controller;
    ComposerHighlighter *_highlighter;
    KeyHook _keyHook;
    FilesHook _filesHook;
    QString _docText;  // the document's text as last synced with the controller
    bool _syncing = false;
    bool _fitting = false;  // a new text width lays the document out, which asks for a fit again
    bool _composing = false;
    bool _joinEdit = false;
};

}  // namespace vantery::composer
