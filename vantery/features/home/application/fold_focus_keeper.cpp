/*
 * Puts focus back into a text field that lost it around a window size change. The loss and the
 * size change may come in either order: onFocusChanged and onWindowSize each look for the other
 * within kWindowMs, and both end in schedule(), which runs restore() on a later turn of the event
 * loop. _current is the field being watched, and _lost the one to give focus back to. User input,
 * stamped by onInput, rules a restoration out in mayRestore.
 */
#include "vantery/features/home/application/fold_focus_keeper.h"

#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <cstdlib>

namespace vantery {

FoldFocusKeeper::FoldFocusKeeper(QWidget *window, bool attach, NowFn now)
    : QObject(window),
      _window(window),
      _now(now ? std::move(now) : NowFn([] { return QDateTime::currentDateTimeUtc(); })) {
    setObjectName(QStringLiteral("fold-focus-keeper"));
    // The size is recorded once when the keeper joins, without any other effect.
    if (window) _lastSize = window->size();
    if (!attach || !window) return;
    _attached = true;
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { onFocusChanged(now); });
    qApp->installEventFilter(this);
    // A field that already has focus is watched from the start.
    _current = fieldOf(QApplication::focusWidget());
}

FoldFocusKeeper::~FoldFocusKeeper() {
    if (_attached) qApp->removeEventFilter(this);
}

// Sees every object's events, the web engine's too (built without type information): no vptr check.
__attribute__((no_sanitize("vptr"))) bool FoldFocusKeeper::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::TouchBegin:
            // The filter sits on the whole application, so input to any object counts as the user
            // acting.
            onInput();
            break;
        case QEvent::FocusOut:
            // Taken before the field handles the loss: a line edit drops its selection then.
            if (_current && watched == _current->node) snapshot(*_current);
            break;
        case QEvent::Resize:
            if (watched == _window) onWindowSize(static_cast<QResizeEvent *>(event)->size());
            break;
        default:
            break;
    }
    return false;  // never consumes
}

void FoldFocusKeeper::onInput() { _lastInputAt = _now(); }

std::optional<FoldFocusKeeper::Field> FoldFocusKeeper::fieldOf(QWidget *widget) {
    if (!widget || !widget->isVisible()) return std::nullopt;
    if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget) ||
        qobject_cast<QPlainTextEdit *>(widget)) {
        Field f;
        f.node = widget;
        return f;
    }
    return std::nullopt;
}

void FoldFocusKeeper::snapshot(Field &field) {
    field.text.reset();
    if (auto *line = qobject_cast<QLineEdit *>(field.node.data())) {
        field.text = line->text();
        // Without a selection the cursor position stands in with length 0, so restoring puts the
        // cursor back.
        field.selectionStart = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        field.selectionLength = line->hasSelectedText() ? int(line->selectedText().size()) : 0;
    }
}

bool FoldFocusKeeper::within(const std::optional<QDateTime> &a, const QDateTime &b, qint64 ms) const {
    return a && std::llabs(a->msecsTo(b)) <= ms;
}

void FoldFocusKeeper::onFocusChanged(QWidget *focused) {
    const QDateTime now = _now();
    // The change restore() itself caused: it settles the loss and is not a new one. _restores
    // keeps its count, so a field that loses focus again draws on the same limit.
    if (_restoring && focused == _restoring) {
        _restoring = nullptr;
        _lost.reset();
        _current = fieldOf(focused);
        return;
    }
    const bool hadCurrent = _current.has_value();
    if (_current && focused != _current->node) {
        Field lost = *_current;
        if (!lost.text) snapshot(lost);
        lost.lostAt = now;
        // With input at 0 ms, a loss at 200 ms is the user's doing; at 1001 ms it no longer is.
        lost.byUser = within(_lastInputAt, now, kUserMs);
        _lost = lost;
        _current.reset();
    }
    if (!hadCurrent || !_current || focused != _current->node) _current = fieldOf(focused);
    if (_lost && focused && focused == _lost->node) {
        _lost.reset();
    } else if (_lost && within(_metricsChangedAt, now, kWindowMs) && mayRestore(*_lost)) {
        schedule();
    }
}

void FoldFocusKeeper::onWindowSize(QSize size) {
    // A repeated size must not pass, as it would reset _restores and open a new window for
    // restoring.
    if (!size.isValid() || (_lastSize && *_lastSize == size)) return;
    const QDateTime now = _now();
    _lastSize = size;
    _metricsChangedAt = now;
    _restores = 0;
    _restoring = nullptr;
    if (_lost && within(_lost->lostAt, now, kWindowMs) && mayRestore(*_lost)) schedule();
}

bool FoldFocusKeeper::mayRestore(const Field &field) const {
    if (!field.lostAt || field.byUser) return false;
    if (_lastInputAt && *_lastInputAt >= *field.lostAt) return false;
    if (_metricsChangedAt && _lastInputAt && *_lastInputAt >= *_metricsChangedAt) return false;
    return _restores < kMaxRestores;
}

void FoldFocusKeeper::schedule() {
    if (_scheduled) return;
    _scheduled = true;
    QTimer::singleShot(0, this, [this] {
        _scheduled = false;
        restore();
    });
}

void FoldFocusKeeper::restore() {
    // Asked again, since input may have come between scheduling and now.
    if (!_lost || !mayRestore(*_lost)) return;
    QWidget *node = _lost->node;
    if (node && node->isVisible() && node->isEnabled() && node->focusPolicy() != Qt::NoFocus) {
        // Another window is active: _lost is kept, so a further size change soon enough can try
        // again.
        if (node->window() != QApplication::activeWindow() && QApplication::activeWindow()) return;
        if (!node->hasFocus()) {
            ++_restores;
            _restoring = node;
            // Copied because setFocus can call onFocusChanged before it returns, and that clears
            // _lost.
            const Field saved = *_lost;
            node->setFocus(Qt::OtherFocusReason);
            auto *line = qobject_cast<QLineEdit *>(node);
            // Text changed in the meantime would make the old positions wrong.
            if (line && saved.text && saved.selectionStart >= 0 && line->text() == *saved.text) {
                line->setSelection(saved.selectionStart, saved.selectionLength);
            }
            return;
        }
    }
    // The field is gone, cannot take focus or already has it, so the loss is closed.
    _lost.reset();
}

}  // namespace vantery
