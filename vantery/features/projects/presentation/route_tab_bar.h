#pragma once

// A strip of tab labels, painted: the selected one underlined. Keys name the tabs for tests
// and for the accessibility tree; tabWidth is the painted width, label widths are cached.

#include <QtCore/QHash>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <optional>

namespace vantery::projects {

class RouteTabBar final : public QWidget {
    Q_OBJECT
public:
    explicit RouteTabBar(QWidget *parent = nullptr);

    // Labels must not be empty; the index is clamped into them.
    void setTabs(const QStringList &labels, const QStringList &keys, int selected, bool scrollable, int padding);
    int selectedIndex() const { return _selected; }
    const QStringList &labels() const { return _labels; }
    const QStringList &keys() const { return _keys; }
    void setCompactHeight(bool compact);
    // Where tab `index` is painted (tests click it).
    QRect tabRect(int index) const;

    // The width of one tab: the label in the strip's font, rounded up, plus the padding on
    // both sides (16 when none is given).
    static int tabWidth(const QFont &font, const QString &label, std::optional<int> padding = std::nullopt);

    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QList<QRect> layoutTabs() const;

    QStringList _labels;
    QStringList _keys;
    int _selected = 0;
    bool _scrollable = true;
    int _padding = 16;
    bool _compact = false;
};

}  // namespace vantery::projects
