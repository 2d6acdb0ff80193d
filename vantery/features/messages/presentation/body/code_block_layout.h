#pragma once

// A code block as the timeline paints it: a bordered box with a header (language label, copy
// button), non-wrapping highlighted code that scrolls sideways, and a "Show all" toggle for long
// code. Laid out once per width and painted with a QPainter; no widgets.

#include <QtCore/QRectF>
#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/chat/message_text.h"

class QPainter;
class QTextLayout;

namespace vantery {

class AppLocalizations;
class Theme;

struct CodeBlockStyle {
    bool dark = false;
    double textScale = 1.0;
    QColor background;      // lowest surface container
    QColor border;          // outline variant
    QColor labelColor;      // on-surface variant
    QColor buttonColor;     // primary
    QFont uiFont;

    static CodeBlockStyle of(const Theme &theme, const QFont &uiFont, double textScale = 1.0);
};

enum class CodeBlockHit { none, copy, toggle, code };

class CodeBlockLayout {
public:
    static constexpr int kCodeFontSize = 13;
    static constexpr double kLineHeight = 1.4;

    CodeBlockLayout(QString code, std::optional<QString> language, int collapseAfter, CodeBlockStyle style,
                    const AppLocalizations &texts, QString footer = {});
    ~CodeBlockLayout();
    CodeBlockLayout(const CodeBlockLayout &) = delete;
    CodeBlockLayout &operator=(const CodeBlockLayout &) = delete;

    // The code's font: monospace with its fallbacks, 13 px scaled by the text scale.
    static QFont codeFont(double textScale);

    void layout(qreal width);
    qreal width() const { return _width; }
    qreal height() const { return _height; }
    void paint(QPainter &painter, QPointF origin) const;
    CodeBlockHit hitAt(QPointF point) const;

    const QString &code() const { return _code; }
    int lineCount() const { return _lineCount; }
    bool collapsible() const { return _lineCount > _collapseAfter; }
    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);
    // The label of the header: the language's name, the tag as written, or empty.
    const QString &languageLabel() const { return _label; }
    // "Show all 16 lines" / "Show less", or empty when the code is short.
    QString toggleText() const;
    // Tokens as highlighted (one plain token when the code is not highlighted).
    const QList<CodeToken> &tokens() const { return _tokens; }
    bool highlighted() const { return _highlighted; }
    // Number of code lines painted now.
    int visibleLines() const;
    // Sideways scroll of the code area, clamped to the code's width.
    qreal scrollX() const { return _scrollX; }
    void scrollBy(qreal dx);
    qreal codeWidth() const { return _codeWidth; }
    // Puts the code, unchanged, on the clipboard and gives the toast's text.
    QString copyToClipboard(const std::optional<QString> &copiedText = {}) const;

    QRectF copyButtonRect() const { return _copyRect; }
    QRectF toggleRect() const { return _toggleRect; }
    QRectF codeRect() const { return _codeRect; }

private:
    void buildLines();

    QString _code;
    std::optional<QString> _language;
    int _collapseAfter;
    CodeBlockStyle _style;
    QString _label;
    QString _showAll;
    QString _showLess;
    QString _copiedDefault;
    QString _footer;
    QList<CodeToken> _tokens;
    bool _highlighted = false;
    int _lineCount = 1;
    bool _expanded = false;
    qreal _width = -1;
    qreal _height = 0;
    qreal _scrollX = 0;
    qreal _codeWidth = 0;
    qreal _lineHeightPx = 0;
    QRectF _copyRect;
    QRectF _toggleRect;
    QRectF _codeRect;
    QRectF _footerRect;
    std::vector<std::unique_ptr<QTextLayout>> _lines;
};

}  // namespace vantery
