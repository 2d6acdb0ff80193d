/*
 * Builds a message box from a mode label, a plain text field and an emoji button, and turns key
 * presses into calls on the callbacks it was given. At most one of `_replyTo` and `_editing` is
 * set at a time; it decides what `submit` does with the text and whether the label shows. The
 * screen enters a mode through `startReply` or `startEdit`, and sending or Escape leaves it
 * through `clearMode`. Nothing is sent from here directly: the callbacks do that, and an unset one
 * is skipped.
 */
#include "vantery/features/conversation/presentation/plain_composer.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

PlainComposer::PlainComposer(Callbacks callbacks, QString hint, std::optional<QString> alsoToChannelName,
                             QWidget *parent)
    : QWidget(parent), _c(std::move(callbacks)) {
    setObjectName(QStringLiteral("composer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 10);
    column->setSpacing(4);
    _mode = new QLabel(this);
    _mode->setObjectName(QStringLiteral("composer-mode"));
    _mode->hide();
    column->addWidget(_mode);
    auto *row = new QHBoxLayout();
    row->setSpacing(6);
    _editor = new QPlainTextEdit(this);
    _editor->setObjectName(QStringLiteral("composer-field"));
    _editor->setPlaceholderText(hint);
    _editor->setTabChangesFocus(true);
    _editor->setFixedHeight(64);
    _editor->installEventFilter(this);
    row->addWidget(_editor, 1);
    _emoji = new QToolButton(this);
    _emoji->setObjectName(QStringLiteral("composer-emoji"));
    _emoji->setText(QStringLiteral("🙂"));
    _emoji->setAutoRaise(true);
    _emoji->setFixedSize(36, 36);
    row->addWidget(_emoji, 0, Qt::AlignBottom);
    column->addLayout(row);
    // Without a channel name there is no checkbox and `_also` stays null, which is why its users
    // test it first.
    if (alsoToChannelName) {
        _also = new QCheckBox(*alsoToChannelName, this);
        _also->setObjectName(QStringLiteral("composer-also-to-channel"));
        column->addWidget(_also);
    }
    connect(_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (_c.textChanged) _c.textChanged(text());
    });
    connect(_emoji, &QToolButton::clicked, this, [this] {
        if (!_c.pickEmoji) return;
        // The pick may arrive after this widget is gone, so the answer holds a guarded pointer and
        // then does nothing.
        QPointer<PlainComposer> self(this);
        _c.pickEmoji([self](QString pick) {
            if (!self) return;
            self->_editor->insertPlainText(pick);
            self->_editor->setFocus();
        });
    });
}

void PlainComposer::focus() { _editor->setFocus(Qt::OtherFocusReason); }

QString PlainComposer::text() const { return _editor->toPlainText(); }

void PlainComposer::setText(const QString &text) { _editor->setPlainText(text); }

bool PlainComposer::alsoToChannel() const { return _also && _also->isChecked(); }

// Leaves edit mode but keeps whatever is already typed, so a draft can become a reply. The body is
// cut to 80 characters before line breaks and runs of spaces are collapsed, so the quoted text on
// the label is one line of at most 80.
void PlainComposer::startReply(const Message &message) {
    _editing.reset();
    _replyTo = message.id;
    _mode->setText(AppLocalizations::of(this).messagesActionQuote() + QStringLiteral(": ") +
                   message.body.left(80).simplified());
    _mode->show();
    focus();
}

void PlainComposer::startEdit(const Message &message) {
    _replyTo.reset();
    _editing = message.id;
    _mode->setText(AppLocalizations::of(this).schedulePanelRowEdit());
    _mode->show();
    // Replaces any draft with the message's text. The cursor is then moved to the end, as
    // `setPlainText` leaves it at the start.
    _editor->setPlainText(message.body);
    QTextCursor cursor = _editor->textCursor();
    cursor.movePosition(QTextCursor::End);
    _editor->setTextCursor(cursor);
    focus();
}

void PlainComposer::typeFromTimeline(const QString &text) {
    focus();
    _editor->insertPlainText(text);
}

void PlainComposer::clearMode() {
    _replyTo.reset();
    _editing.reset();
    _mode->hide();
}

void PlainComposer::submit() {
    const QString body = text().trimmed();
    if (body.isEmpty()) return;
    if (_editing) {
        if (_c.edit) _c.edit(*_editing, body);
    } else if (_c.send) {
        // Runs while the checkbox still has its state, so the callback can read `alsoToChannel()`;
        // the box is unchecked only afterwards.
        _c.send(body, _replyTo);
    }
    clearMode();
    // Clearing fires `textChanged` with an empty text, so `stopped` comes last and has the final
    // word on typing.
    _editor->clear();
    if (_also) _also->setChecked(false);
    if (_c.stopped) _c.stopped();
}

bool PlainComposer::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _editor) {
        if (event->type() == QEvent::FocusIn && _c.focused) _c.focused();
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & Qt::ShiftModifier)) {
                submit();
                // Consuming the key keeps the editor from adding a line break. Shift+Enter falls
                // through and does add one.
                return true;
            }
            if (key->key() == Qt::Key_Escape && (_editing || _replyTo)) {
                // While editing, the field holds the old message's text, so Escape drops it; when
                // replying, the text is the user's own draft and stays. Outside both modes Escape
                // is passed on.
                if (_editing) _editor->clear();
                clearMode();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vantery
