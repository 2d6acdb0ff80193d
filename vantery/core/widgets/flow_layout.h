/*
 * Declares a wrapping layout whose height depends on its width, which Qt asks for through
 * heightForWidth().
 */
#pragma once

#include <QtWidgets/QLayout>

namespace vantery {

// Lays its items out in rows, wrapping to a new row when the width runs out.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget *parent, int hSpacing, int vSpacing);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    // value() gives null past the end, which is how Qt's walk over a layout's items knows to stop.
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run that moves nothing; the zero height is harmless, as rows are broken by width
    // alone.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect &rect) override;

private:
    int arrange(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> _items;
    int _h;
    int _v;
};

}  // namespace vantery
