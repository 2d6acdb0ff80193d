/*
 * Turns a code string into shaped text lines and rectangles, then paints and hit-tests from them.
 * The constructor settles label, tokens and line count and shapes each line once, independent of
 * the block's width. layout() afterwards computes only rectangles and height; paint(), hitAt() and
 * scrollBy() read what it stored, so it has to run before them. Expanding or collapsing changes
 * how many of the ready lines are shown and repeats the layout at the same width.
 */
#include "vantery/features/messages/presentation/body/code_block_layout.h"

#include <QtGui/QClipboard>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QTextLayout>
#include <cmath>

#include "vantery/core/theme/code_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/features/messages/presentation/body/code_highlight.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Pixel sizes of the fixed parts; unlike the code lines they do not grow with the text scale.
constexpr qreal kHeader = 32;
constexpr qreal kInset = 12;
constexpr qreal kBelow = 10;
constexpr qreal kToggleRow = 30;
constexpr qreal kRadius = 6;

}  // namespace

CodeBlockStyle CodeBlockStyle::of(const Theme &theme, const QFont &uiFont, double textScale) {
    CodeBlockStyle s;
    s.dark = theme.isDark();
    s.textScale = textScale;
    s.background = theme.color(ColorRole::surfaceContainerLowest);
    s.border = theme.color(ColorRole::outlineVariant);
    s.labelColor = theme.color(ColorRole::onSurfaceVariant);
    s.buttonColor = theme.color(ColorRole::primary);
    s.uiFont = uiFont;
    return s;
}

QFont CodeBlockLayout::codeFont(double textScale) {
    QFont f;
    f.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                   QStringLiteral("Courier")});
    f.setStyleHint(QFont::Monospace);
    // Rounded to whole pixels and kept at 1 or more, since setPixelSize() needs a positive value:
    // scale 1.25 gives 13 * 1.25 = 16.25, so 16.
    f.setPixelSize(std::max(1, int(std::lround(kCodeFontSize * textScale))));
    return f;
}

CodeBlockLayout::CodeBlockLayout(QString code, std::optional<QString> language, int collapseAfter,
                                 CodeBlockStyle style, const AppLocalizations &texts, QString footer)
    : _code(std::move(code)),
      _language(std::move(language)),
      _collapseAfter(collapseAfter),
      _style(std::move(style)),
      _showLess(texts.messagesCodeShowLess()),
      _copiedDefault(texts.messagesCodeCopied()),
      _footer(std::move(footer)) {
    if (_language && !_language->isEmpty()) {
        const std::optional<CodeLanguage> known = codeLanguageOf(_language);
        _label = known ? known->label : *_language;
    }
    // Line feeds plus one: empty code is one line, and code ending in a line feed has an empty
    // last line. buildLines() makes exactly this many layouts.
    _lineCount = int(_code.count(u'\n')) + 1;
    _showAll = texts.messagesCodeShowAll(_lineCount);
    if (auto tokens = highlightCode(_code, _language)) {
        _tokens = *tokens;
        _highlighted = true;
    } else {
        _tokens = {CodeToken{_code, std::nullopt}};
    }
    buildLines();
}

CodeBlockLayout::~CodeBlockLayout() = default;

void CodeBlockLayout::buildLines() {
    const QFont font = codeFont(_style.textScale);
    _lineHeightPx = kCodeFontSize * _style.textScale * kLineHeight;
    const CodeTheme &theme = CodeTheme::forDark(_style.dark);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    option.setTabStopDistance(QFontMetricsF(font).horizontalAdvance(u' ') * 4);

    // Token ranges over the whole code, cut at line feeds.
    QList<QTextLayout::FormatRange> ranges;
    int at = 0;
    // Positions come from adding up token lengths, so the joined token texts must equal _code.
    // Tokens without a scope get no range and are drawn in the base colour paint() sets as the
    // pen.
    for (const CodeToken &t : _tokens) {
        if (t.scope) {
            QTextLayout::FormatRange r;
            r.start = at;
            r.length = int(t.text.size());
            r.format.setForeground(QColor::fromRgba(theme.colorOf(*t.scope)));
            ranges.append(r);
        }
        at += int(t.text.size());
    }
    _lines.clear();
    _codeWidth = 0;
    int start = 0;
    int rangeIndex = 0;
    for (int line = 0; line < _lineCount; ++line) {
        qsizetype end = _code.indexOf(u'\n', start);
        if (end < 0) end = _code.size();
        QString text = _code.mid(start, end - start);
        // Drops the carriage return of a CRLF ending from the display only; _code keeps it, and
        // `end` still counts it, so the next start is right.
        if (text.endsWith(u'\r')) text.chop(1);
        auto layout = std::make_unique<QTextLayout>(text, font);
        layout->setTextOption(option);
        QList<QTextLayout::FormatRange> own;
        // Ranges are in text order, so one that ends at or before this line's start is done for
        // the later lines too. A range over several lines stays and is cut again for each.
        while (rangeIndex < ranges.size() && ranges[rangeIndex].start + ranges[rangeIndex].length <= start) {
            ++rangeIndex;
        }
        for (int r = rangeIndex; r < ranges.size() && ranges[r].start < int(end); ++r) {
            // Moves the overlap into line coordinates: in "ab\ncde" a range from 0 to 6 gives, on
            // the second line with start 3, from = 3 and to = 6, so start 0 and length 3.
            QTextLayout::FormatRange piece = ranges[r];
            const int from = std::max(piece.start, start);
            const int to = std::min(piece.start + piece.length, int(start + text.size()));
            if (to <= from) continue;
            piece.start = from - start;
            piece.length = to - from;
            own.append(piece);
        }
        layout->setFormats(own);
        layout->setCacheEnabled(true);
        layout->beginLayout();
        QTextLine textLine = layout->createLine();
        if (textLine.isValid()) {
            textLine.setLineWidth(1e6);
            // The y offset is stored in the line itself, with the text centred in its slot, so
            // paint() draws every layout from the same origin.
            textLine.setPosition(QPointF(0, line * _lineHeightPx + (_lineHeightPx - textLine.height()) / 2));
        }
        layout->endLayout();
        if (textLine.isValid()) _codeWidth = std::max(_codeWidth, textLine.naturalTextWidth());
        _lines.push_back(std::move(layout));
        start = int(end) + 1;
    }
}

int CodeBlockLayout::visibleLines() const {
    return collapsible() && !_expanded ? _collapseAfter : _lineCount;
}

void CodeBlockLayout::setExpanded(bool expanded) {
    if (_expanded == expanded) return;
    _expanded = expanded;
    // layout() returns early for an unchanged width, so the width is cleared to force a new pass.
    // Before the first layout it is -1 and only the flag changes.
    const qreal w = _width;
    _width = -1;
    if (w >= 0) layout(w);
}

QString CodeBlockLayout::toggleText() const {
    if (!collapsible()) return {};
    return _expanded ? _showLess : _showAll;
}

void CodeBlockLayout::layout(qreal width) {
    if (width == _width) return;
    _width = width;
    _copyRect = QRectF(width - 4 - 28, 2, 28, 28);
    // With scale 1 and a collapse limit of 10 the collapsed area is 13 * 1.4 * 10 + 10 = 192 px
    // high. Below the 32 px header it ends at 224; the 30 px toggle row and the last pixel make a
    // height of 255 without a footer.
    const qreal codeHeight = collapsible() && !_expanded
                                 ? kCodeFontSize * _style.textScale * kLineHeight * _collapseAfter + kBelow
                                 : _lineHeightPx * _lineCount + kBelow;
    _codeRect = QRectF(0, kHeader, width, codeHeight);
    qreal y = _codeRect.bottom();
    // Reset first, because an empty rectangle contains no point: hitAt() then reports no toggle
    // for code too short to collapse.
    _toggleRect = QRectF();
    if (collapsible()) {
        const QFontMetricsF fm(_style.uiFont);
        _toggleRect = QRectF(4, y, fm.horizontalAdvance(toggleText()) + 24, kToggleRow);
        y += kToggleRow;
    }
    _footerRect = QRectF();
    if (!_footer.isEmpty()) {
        _footerRect = QRectF(kInset, y, width - 2 * kInset, QFontMetricsF(_style.uiFont).height() + 8);
        y = _footerRect.bottom();
    }
    _height = y + 1;
    // Scrolling by zero clamps the old offset again, as a wider block leaves less room to scroll.
    scrollBy(0);
}

void CodeBlockLayout::scrollBy(qreal dx) {
    // Code 500 px wide in a 324 px block has 300 px between the insets, so the offset runs from 0
    // to 200; code that fits gives 0.
    const qreal room = std::max<qreal>(0, _codeWidth - (_width - 2 * kInset));
    _scrollX = std::clamp(_scrollX + dx, qreal(0), room);
}

void CodeBlockLayout::paint(QPainter &p, QPointF origin) const {
    p.save();
    p.translate(origin);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the 1 px pen on whole pixels, which keeps the straight edges sharp under
    // antialiasing.
    const QRectF box(0.5, 0.5, _width - 1, _height - 1);
    p.setPen(QPen(_style.border, 1));
    p.setBrush(_style.background);
    p.drawRoundedRect(box, kRadius, kRadius);

    // Header: label and copy button.
    QFont label = _style.uiFont;
    label.setPixelSize(12);
    label.setWeight(QFont::Medium);
    p.setFont(label);
    p.setPen(_style.labelColor);
    if (!_label.isEmpty()) {
        const QRectF labelRect(kInset, 0, _copyRect.left() - kInset - 4, kHeader);
        const QString shown = QFontMetricsF(label).elidedText(_label, Qt::ElideRight, labelRect.width());
        p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }
    {
        const QRectF icon = QRectF(0, 0, 10, 12).translated(_copyRect.center() - QPointF(4, 5));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(_style.labelColor, 1.4));
        p.drawRoundedRect(icon, 2, 2);
        p.setBrush(_style.background);
        // The front sheet is filled with the background colour so that it hides the part of the
        // back sheet it overlaps.
        p.drawRoundedRect(icon.translated(-3, -3), 2, 2);
    }

    // Code, clipped to its area (collapsed code shows its first lines).
    p.save();
    // One pixel stays free on each side for the border, which sideways scrolled lines would
    // otherwise paint over.
    const QRectF clip(1, _codeRect.top(), _width - 2, _codeRect.height());
    p.setClipRect(clip);
    p.setPen(QColor::fromRgba(CodeTheme::forDark(_style.dark).base()));
    const int shown = visibleLines();
    for (int i = 0; i < shown && i < int(_lines.size()); ++i) {
        _lines[size_t(i)]->draw(&p, QPointF(kInset - _scrollX, _codeRect.top()));
    }
    p.restore();

    if (collapsible()) {
        QFont button = _style.uiFont;
        button.setPixelSize(13);
        button.setWeight(QFont::Medium);
        p.setFont(button);
        p.setPen(_style.buttonColor);
        p.drawText(_toggleRect.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, toggleText());
    }
    if (!_footer.isEmpty()) {
        p.setFont(_style.uiFont);
        p.setPen(_style.labelColor);
        p.drawText(_footerRect, Qt::AlignVCenter | Qt::AlignLeft, _footer);
    }
    p.restore();
}

// Expects a point relative to the block's top left corner, the one paint() gets as `origin`.
CodeBlockHit CodeBlockLayout::hitAt(QPointF point) const {
    if (_copyRect.contains(point)) return CodeBlockHit::copy;
    if (_toggleRect.contains(point)) return CodeBlockHit::toggle;
    if (_codeRect.contains(point)) return CodeBlockHit::code;
    return CodeBlockHit::none;
}

QString CodeBlockLayout::copyToClipboard(const std::optional<QString> &copiedText) const {
    if (QClipboard *clipboard = QGuiApplication::clipboard()) clipboard->setText(_code);
    return copiedText.value_or(_copiedDefault);
}

}  // namespace vantery
