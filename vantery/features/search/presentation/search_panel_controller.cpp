/*
 * Keeps the typed text, the committed query and the highlighted row in step for a dropdown. Typing
 * restarts a timer whose timeout commits the text through setQuery; a new query or scope puts the
 * highlight back on row 0. The rows arrive through setRows, and handleKey then moves among them or
 * calls the highlighted one for a target to open.
 */
#include "vantery/features/search/presentation/search_panel_controller.h"

#include <QtGui/QKeyEvent>

#include "vantery/features/search/data/message_search_repository.h"

namespace vantery {

SearchPanelController::SearchPanelController(QObject *parent) : QObject(parent) {
    _debounce.setSingleShot(true);
    _debounce.setInterval(kDebounceMs);
    connect(&_debounce, &QTimer::timeout, this, [this] { setQuery(_text); });
}

void SearchPanelController::textEdited(const QString &text) {
    if (text == _text) return;
    _text = text;
    _debounce.start();
    Q_EMIT changed();
}

// Stopping the timer first keeps a pending commit from following an explicit one.
void SearchPanelController::setQuery(const QString &text) {
    _debounce.stop();
    const QString trimmed = text.trimmed();
    if (trimmed == _query) return;
    _query = trimmed;
    _highlight = 0;
    Q_EMIT changed();
}

void SearchPanelController::fill(const QString &text) {
    _text = text;
    Q_EMIT fieldTextSet(text);
    setQuery(text);
    Q_EMIT changed();
}

void SearchPanelController::setHighlight(int row) {
    if (row == _highlight) return;
    _highlight = row;
    Q_EMIT changed();
}

void SearchPanelController::setScope(SearchPanelScope scope) {
    if (scope == _scope) return;
    _scope = scope;
    _highlight = 0;
    Q_EMIT changed();
}

bool SearchPanelController::handleKey(QKeyEvent *event) {
    if (event->type() != QEvent::KeyPress) return false;
    switch (event->key()) {
    case Qt::Key_Down: move(1); return true;
    case Qt::Key_Up: move(-1); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held Enter opens one target.
        if (!event->isAutoRepeat()) activate();
        return true;
    default: return false;
    }
}

// With 3 rows, Down on row 2 clamps 3 back to 2, so nothing is emitted.
void SearchPanelController::move(int delta) {
    if (_rows.isEmpty()) return;
    const int next = std::clamp(_highlight + delta, 0, int(_rows.size()) - 1);
    setHighlight(next);
}

// With no row under the highlight, this opens all results for the typed text, even before the
// timer has committed it.
bool SearchPanelController::activate() {
    if (_highlight >= 0 && _highlight < _rows.size()) {
        const std::optional<SearchTarget> target = _rows.at(_highlight)();
        if (target && _open) _open(*target);
        return true;
    }
    const QString typed = _text.trimmed();
    if (!isSearchableQuery(typed)) return false;
    if (_open) _open(SearchAllTarget{typed, std::nullopt});
    return true;
}

void SearchPanelController::setRows(QList<Row> rows, std::function<void(const SearchTarget &)> open) {
    _rows = std::move(rows);
    _open = std::move(open);
    // A shorter list pulls the highlight to its last row: 5 becomes 2 when 3 rows remain.
    if (!_rows.isEmpty() && _highlight >= _rows.size()) _highlight = int(_rows.size()) - 1;
}

}  // namespace vantery
