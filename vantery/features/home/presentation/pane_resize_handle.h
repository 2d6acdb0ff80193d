#pragma once

#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

class QToolButton;

namespace vantery {

enum class PaneEdge { start, end };

// The thin control over the border of a resizable pane. It owns no width: it reports
// drags, arrow steps, Enter/Space and double clicks to its owner, and shows the width the
// owner passes in. Keys: id + "-handle" (itself), "-highlight", "-show".
class PaneResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr double kStep = 16;

    PaneResizeHandle(PaneEdge edge, const QString &id, QWidget *parent = nullptr);

    void setTexts(const QString &label, const QString &hint, const QString &showLabel);
    void setWidthValue(double width) { _width = width; }
    void setLimits(double minWidth, std::optional<double> maxWidth) {
        _minWidth = minWidth;
        _maxWidth = maxWidth;
    }
    void setEdgeOffset(double offset);
    void setCollapsed(bool collapsed);
    void setActive(bool active);
    bool isCollapsed() const { return _collapsed; }
    QToolButton *showButton() const { return _show; }

    std::function<void()> onDragStart;
    std::function<void(double)> onDragUpdate;
    std::function<void()> onDragEnd;
    std::function<void()> onReset;
    std::function<void(double)> onStep;
    std::function<void()> onToggle;
    std::function<void()> onShow;

    // Maps a horizontal movement (positive to the right) to a change of the pane's width.
    double mapDelta(double dx) const;
    // The accessible value, increased and decreased values, formatted for the locale.
    QString valueText() const;
    QString increasedValueText() const;
    QString decreasedValueText() const;
    // The highlight's look: (visible, full colour).
    std::pair<bool, bool> highlightState() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QString formatted(double value) const;

    PaneEdge _edge;
    QString _id;
    double _width = 0;
    double _minWidth = 0;
    std::optional<double> _maxWidth;
    double _edgeOffset = 0;
    bool _collapsed = false;
    bool _active = false;
    bool _hovered = false;
    bool _focused = false;
    std::optional<double> _dragX;
    QWidget *_highlight = nullptr;
    QToolButton *_show = nullptr;
};

}  // namespace vantery
