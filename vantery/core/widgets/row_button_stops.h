#pragma once

// Tab through the buttons a list paints on its rows as through controls of their own, in the
// order they are drawn: the keyboard's row is one stop, in its place among them, and the arrows
// move between rows as before. A stop is named by its row's key, so it outlives the rows being
// built again.

#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <utility>

class QAbstractScrollArea;

namespace vantery {

class RowButtonStops {
public:
    struct Rows {
        std::function<int()> count;
        std::function<int()> current;               // the keyboard's row, or -1
        std::function<int(int row)> buttons;        // how many buttons a row paints
        std::function<bool(int row, int b)> takes;  // whether one takes a press now; unset: each does
        std::function<QString(int row)> key;
    };
    explicit RowButtonStops(Rows rows) : _rows(std::move(rows)) {}

    // The button the keyboard is on: its row and its place among the row's buttons; {-1, -1}
    // when the keyboard is on the row.
    std::pair<int, int> at() const;
    bool onButton() const { return at().first >= 0; }
    void clear();
    // The focus came in: by Tab onto the first stop, by Backtab onto the last; a click leaves
    // the buttons; any other way (a menu or dialog closed) keeps the stop it had.
    void focusIn(int reason);
    // Tab (next) or Backtab inside the list: true when it moved to another stop, false when the
    // focus leaves the list.
    bool move(bool next);
    // The body of `view`'s focusNextPrevChild: Tab moves among its stops while it has the focus
    // (not while the toolkit moves the focus away from it, hidden or disabled), repainting it and
    // telling a reader; false when the focus is to leave it.
    bool tabWithin(QAbstractScrollArea *view, bool next);

private:
    QList<std::pair<int, int>> stops() const;
    void set(std::pair<int, int> stop);
    Rows _rows;
    QString _key;
    int _button = -1;
};

}  // namespace vantery
