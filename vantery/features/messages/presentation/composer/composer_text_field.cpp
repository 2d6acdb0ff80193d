#include "vantery/features/messages/presentation/composer/composer_text_field.h"

#include <QtCore/QMimeData>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QScrollBar>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/reader_gate.h"

namespace vantery::composer {

ComposerHighlighter::ComposerHighlighter(MarkdownEditingController *controller, QTextDocument *document)
    : QSyntaxHighlighter(document), _controller(controller) {}

void ComposerHighlighter::setColours(const QColor &text, const QColor &secondary, const QColor &primary,
                                     qreal baseSize) {
    _text = text;
    _secondary = secondary;
    _primary = primary;
    _baseSize = baseSize;
    _controller->setStyleKey(qHash(text.rgba()) ^ (qHash(secondary.rgba()) << 1) ^ (qHash(primary.rgba()) << 2) ^
                             qHash(qRound(baseSize * 100)));
    refresh();
    rehighlight();
}

QTextCharFormat ComposerHighlighter::formatOf(const ComposerSpanStyle &s) const {
    QTextCharFormat f;
    if (s.bold) f.setFontWeight(QFont::Bold);
    if (s.italic) f.setFontItalic(true);
    if (s.underline || s.composing) f.setFontUnderline(true);
    if (s.strike) f.setFontStrikeOut(true);
    if (s.sizeFactor != 1.0f) f.setFontPointSize(_baseSize * s.sizeFactor);
    if (s.monospace) {
        f.setFontFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                           QStringLiteral("Courier")});
        f.setFontFixedPitch(true);
    }
    QColor colour = _text;
    if (s.secondary) colour = _secondary;
    if (s.link) colour = _primary;
    if (s.marker) {
        colour = _secondary;
        colour.setAlphaF(0.6f);
    }
    if (s.mention) {
        colour = _primary;
        QColor bg = _primary;
        bg.setAlphaF(0.16f);
        f.setBackground(bg);
    } else if (s.background != ComposerSpanStyle::Background::none) {
        QColor bg = _text;
        bg.setAlphaF(s.background == ComposerSpanStyle::Background::spoiler ? 0.14f : 0.08f);
        f.setBackground(bg);
    }
    if (colour != _text) f.setForeground(colour);
    return f;
}

void ComposerHighlighter::refresh() {
    _spans = _controller->buildSpans();
    QHash<int, QList<ComposerSpan>> lines;
    QTextDocument *doc = document();
    if (!doc) return;
    for (const ComposerSpan &span : _spans) {
        if (span.style == ComposerSpanStyle{}) continue;
        int at = span.start;
        while (at < span.end) {
            const QTextBlock block = doc->findBlock(at);
            if (!block.isValid()) break;
            const int blockEnd = block.position() + block.length() - 1;  // before the line break
            const int end = std::min(span.end, blockEnd);
            if (end > at) {
                lines[block.blockNumber()].append(
                    ComposerSpan{at - block.position(), end - block.position(), span.style});
            }
            at = std::max(end, block.position() + block.length());
        }
    }
    // Lines whose formats changed are drawn again (the edited line is redrawn by the document).
    QSet<int> dirty;
    for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) {
        if (_lineSpans.value(it.key()) != it.value()) dirty.insert(it.key());
    }
    for (auto it = _lineSpans.constBegin(); it != _lineSpans.constEnd(); ++it) {
        if (!lines.contains(it.key())) dirty.insert(it.key());
    }
    _lineSpans = std::move(lines);
    for (int number : dirty) {
        const QTextBlock block = doc->findBlockByNumber(number);
        if (block.isValid()) rehighlightBlock(block);
    }
}

void ComposerHighlighter::highlightBlock(const QString &) {
    for (const ComposerSpan &span : _lineSpans.value(currentBlock().blockNumber())) {
        setFormat(span.start, span.end - span.start, formatOf(span.style));
    }
}

ComposerTextField::ComposerTextField(MarkdownEditingController *controller, QWidget *parent)
    : QTextEdit(parent), _controller(controller) {
    setObjectName(QStringLiteral("composer"));
    // A reader's writing is cut where a paste is, before the field lays it out.
    setReaderTextLimit(this, kMaxSentLength);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    document()->setDocumentMargin(6);
    _highlighter = new ComposerHighlighter(controller, document());
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerTextField::onDocumentEdited);
    connect(this, &QTextEdit::cursorPositionChanged, this, &ComposerTextField::onCursorMoved);
    connect(this, &QTextEdit::selectionChanged, this, &ComposerTextField::onCursorMoved);
    connect(controller, &MarkdownEditingController::changed, this, &ComposerTextField::pullFromController);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setKitLook(this, "bare");
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitHeight(); });
    applyColours();
    pullFromController();
    fitHeight();
}

void ComposerTextField::applyColours() {
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor text = palette().color(QPalette::Text);
    const QColor secondary =
        theme ? theme->color(ColorRole::onSurfaceVariant) : palette().color(QPalette::PlaceholderText);
    const QColor primary = theme ? theme->color(ColorRole::primary) : palette().color(QPalette::Highlight);
    const qreal size = font().pointSizeF() > 0 ? font().pointSizeF() : 10;
    _highlighter->setColours(text, secondary, primary, size);
    // The style sheet leaves the hint at half the text's opacity, too faint to read (about 3:1):
    // it takes the theme's secondary text colour, as the highlighted parts do.
    if (palette().color(QPalette::PlaceholderText) != secondary) {
        QPalette p = palette();
        p.setColor(QPalette::PlaceholderText, secondary);
        setPalette(p);
    }
}

void ComposerTextField::changeEvent(QEvent *event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange) {
        applyColours();
    }
}

ComposerValue ComposerTextField::currentValue() const {
    const QTextCursor c = textCursor();
    ComposerValue v;
    v.text = toPlainText();
    v.base = c.anchor();
    v.extent = c.position();
    if (_composing) {
        // The input method's text is not in the document yet; nothing snaps meanwhile.
        v.composingStart = v.extent;
        v.composingEnd = v.extent;
    }
    return v;
}

void ComposerTextField::onDocumentEdited() {
    if (_syncing) return;
    // Formats applied by the highlighter change no text.
    if (toPlainText() == _docText) return;
    const ComposerValue old = _controller->value();
    const ComposerValue typed = currentValue();
    const ComposerValue next = MarkdownEditingController::limitSentLength(old, typed, _controller->sentOverhead());
    const bool cut = next.text.size() < typed.text.size();
    _syncing = true;
    _controller->setValue(next);
    _syncing = false;
    // What the controller changed of this edit (a chip deleted whole, a cut paste) joins the
    // edit's own undo step, so that one undo brings back what the key took.
    _joinEdit = true;
    pullFromController();
    _joinEdit = false;
    // Said once the field shows the cut text.
    if (cut) Q_EMIT inputCut();
}

void ComposerTextField::onCursorMoved() {
    if (_syncing) return;
    const ComposerValue v = currentValue();
    if (v.text != _controller->text()) return;  // the edit itself follows
    _syncing = true;
    _controller->setValue(v);
    _syncing = false;
    pullFromController();
}

void ComposerTextField::pullFromController() {
    if (_syncing) return;
    const ComposerValue &want = _controller->value();
    const QString have = toPlainText();
    _syncing = true;
    if (have != want.text) {
        // One edit for the differing stretch, so undo and the layout see a small change.
        const int n = int(std::min(have.size(), want.text.size()));
        int p = 0;
        while (p < n && have[p] == want.text[p]) ++p;
        int s = 0;
        while (s < n - p && have[have.size() - 1 - s] == want.text[want.text.size() - 1 - s]) ++s;
        QTextCursor c(document());
        if (_joinEdit) c.joinPreviousEditBlock();
        c.setPosition(p);
        c.setPosition(int(have.size()) - s, QTextCursor::KeepAnchor);
        c.insertText(want.text.mid(p, want.text.size() - s - p));
        if (_joinEdit) c.endEditBlock();
    }
    if (want.selectionValid()) {
        QTextCursor c = textCursor();
        const int len = int(want.text.size());
        if (c.anchor() != want.base || c.position() != want.extent) {
            c.setPosition(std::clamp(want.base, 0, len));
            c.setPosition(std::clamp(want.extent, 0, len), QTextCursor::KeepAnchor);
            setTextCursor(c);
        }
    }
    _docText = toPlainText();
    _highlighter->refresh();
    _syncing = false;
    fitHeight();
}

bool ComposerTextField::event(QEvent *event) {
    // Tab reaches the composer (popups take it) before the focus chain does.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Tab && _keyHook &&
        _keyHook(static_cast<QKeyEvent *>(event))) {
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void ComposerTextField::keyPressEvent(QKeyEvent *event) {
    if (_keyHook && _keyHook(event)) {
        event->accept();
        return;
    }
    // A deleting key is one undo step with what the controller takes with it (a whole chip).
    const bool deleting = event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete;
    QTextCursor block = textCursor();
    if (deleting) block.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    if (deleting) block.endEditBlock();
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent *event) {
    _composing = !event->preeditString().isEmpty();
    QTextEdit::inputMethodEvent(event);
    if (!_composing) onCursorMoved();
}

bool ComposerTextField::canInsertFromMimeData(const QMimeData *source) const {
    return source->hasUrls() || source->hasImage() || QTextEdit::canInsertFromMimeData(source);
}

void ComposerTextField::insertFromMimeData(const QMimeData *source) {
    if ((source->hasUrls() || source->hasImage()) && _filesHook && _filesHook(source)) return;
    if (!source->hasText()) return;
    // One undo step with the cut the limiter may make.
    QTextCursor block = textCursor();
    block.beginEditBlock();
    insertPlainText(source->text());
    block.endEditBlock();
}

std::optional<QRect> ComposerTextField::selectionRect() const {
    QTextCursor c = textCursor();
    if (!c.hasSelection()) return std::nullopt;
    QTextCursor a(document());
    a.setPosition(c.selectionStart());
    QTextCursor b(document());
    b.setPosition(c.selectionEnd());
    const QRect ra = cursorRect(a);
    const QRect rb = cursorRect(b);
    if (std::abs(ra.bottom() - rb.bottom()) < 1) {
        return QRect(QPoint(std::min(ra.left(), rb.left()), ra.top()),
                     QPoint(std::max(ra.left(), rb.left()), ra.bottom()))
            .translated(viewport()->pos());
    }
    return QRect(ra.left(), ra.top(), 0, ra.height()).translated(viewport()->pos());
}

// One to six lines, then the field scrolls.
void ComposerTextField::fitHeight() {
    if (_fitting) return;
    _fitting = true;
    const int line = fontMetrics().lineSpacing();
    // The widget's own width, never a viewport that has not followed a resize yet.
    const QMargins m = contentsMargins();
    const int width = this->width() - m.left() - m.right();
    // Setting the width lays the whole document out again, even when it does not change: only
    // a new width is set, so a keystroke relays out its own line alone.
    const auto layOut = [this](int w) {
        if (w > 0 && document()->textWidth() != w) document()->setTextWidth(w);
        return int(std::ceil(document()->documentLayout()->documentSize().height()));
    };
    // Past six lines the field scrolls: the lines wrap short of the scroll bar, else they run
    // under it and the field scrolls sideways to the cursor, cutting the start of every line.
    // The width in use is tried first, so that a keystroke does not lay the whole text out twice.
    const int limit = line * 6 + 12;
    const int narrow = width - verticalScrollBar()->sizeHint().width();
    int docHeight = 0;
    if (narrow > 0 && document()->textWidth() == narrow) {
        docHeight = layOut(narrow);
        if (docHeight <= limit) docHeight = layOut(width);
    } else {
        docHeight = layOut(width);
        if (docHeight > limit) docHeight = layOut(narrow);
    }
    if (docHeight > limit) horizontalScrollBar()->setValue(0);
    const QMargins margins = contentsMargins();
    const int chrome = margins.top() + margins.bottom();
    const int height = std::max(36, std::clamp(docHeight, line + 12, line * 6 + 12) + chrome);
    if (height != this->height()) setFixedHeight(height);
    _fitting = false;
}

void ComposerTextField::resizeEvent(QResizeEvent *event) {
    QTextEdit::resizeEvent(event);
    fitHeight();
}

QSize ComposerTextField::sizeHint() const { return QSize(200, std::max(36, height())); }

QSize ComposerTextField::minimumSizeHint() const { return QSize(80, 36); }

}  // namespace vantery::composer
