#pragma once

// A strip of tab labels, painted: the selected one underlined. Keys name the tabs for tests
// and for the accessibility tree; tabWidth is the painted width, label widths are cached.
// The keyboard moves a ring between the tabs (Left, Right, Home, End) and presses the ringed one
// (Space, Return); Ctrl+Tab and Ctrl+PgDn (Ctrl+Shift+Tab, Ctrl+PgUp) anywhere in the strip's
// view step to the next (previous) tab.

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

namespace vantery::projects {

class RouteTabBar final : public QWidget {
    Q_OBJECT
public:
    explicit RouteTabBar(QWidget *parent = nullptr);

    // Labels must not be empty; the index is clamped into them.
    void setTabs(const QStringList &labels, const QStringList &keys, int selected, bool scrollable, int padding);
    int selectedIndex() const { return _selected; }
    // The tab the keyboard's ring is on: the selected one until an arrow moves it.
    int currentIndex() const { return _current; }
    const QStringList &labels() const { return _labels; }
    const QStringList &keys() const { return _keys; }
    void setCompactHeight(bool compact);
    // Where tab `index` is painted (tests click it).
    QRect tabRect(int index) const;

    // The width of one tab: the label in the strip's font, rounded up, plus the padding on
    // both sides (16 when none is given).
    static int tabWidth(const QFont &font, const QString &label, std::optional<int> padding = std::nullopt);

    QSize sizeHint() const override;

    // Ctrl+Tab and its kin work wherever the focus is inside `view` (the strip's screen). A step
    // goes to `step` with +1 or -1 when given (tabs the strip folds into "More"); else it taps
    // the neighbour of the selected tab, round the ends.
    void stepWithin(QWidget *view, std::function<void(int delta)> step = {});
    void stepBy(int delta);

Q_SIGNALS:
    // `byStripKeys`: pressed by Space or Return on the strip itself, whose keys stay there; a
    // click, a reader's press or a step from the strip's view chose it from elsewhere.
    void tapped(int index, bool byStripKeys);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QList<QRect> layoutTabs() const;

    QStringList _labels;
    QStringList _keys;
    void setCurrent(int index);

    int _selected = 0;
    int _current = 0;
    std::function<void(int)> _step;
    bool _scrollable = true;
    int _padding = 16;
    bool _compact = false;
};

}  // namespace vantery::projects
