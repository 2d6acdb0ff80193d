/*
 * Shows a message with a searchable list of destinations and a note, then forwards it to the one
 * picked and reports the outcome. The selection lives as an id in _selected, not in the list
 * widget, because refresh throws the rows away and builds them again whenever the search or the
 * selection changes. choice turns that id and the note into the result, and decides both whether
 * the submit button is enabled and whether the dialog may accept. forwardMessage runs the whole
 * flow and checks its guarded pointers after the waits, since the widgets can vanish meanwhile.
 */
#include "vantery/features/messages/presentation/composer/forward_message_dialog.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QCoroSignal>
#include <QtCore/QUuid>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/profiles/profile_models.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/messages/data/message_forwarding.h"
#include "vantery/features/messages/presentation/body/photo_set_layout.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::composer {

// The message and the members are read here for the preview and not kept; only the targets stay
// with the dialog.
ForwardMessageDialog::ForwardMessageDialog(const Message &message, const QHash<QString, MemberProfile> &members,
                                           QList<ForwardTarget> targets, QWidget *parent)
    : QDialog(parent), _targets(std::move(targets)) {
    setObjectName(QStringLiteral("forward-dialog"));
    const AppLocalizations t = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(t.messagesForwardTitle());
    auto *column = new QVBoxLayout(this);

    auto *preview = new QFrame(this);
    preview->setObjectName(QStringLiteral("forward-preview"));
    auto *previewRow = new QHBoxLayout(preview);
    previewRow->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QFrame(preview);
    bar->setFixedWidth(3);
    setColorRole(bar, RolePart::fill, ColorRole::primary);
    previewRow->addWidget(bar);
    auto *previewTexts = new QVBoxLayout;
    const QString author = memberName(t, &members, message.senderId).value_or(t.messagesUnknownSender());
    auto *authorLabel = new QLabel(author, preview);
    QFont bold = authorLabel->font();
    bold.setBold(true);
    authorLabel->setFont(bold);
    QString text = messagePlainText(message.body).trimmed();
    if (text.isEmpty()) text = messageStandIn(t, message).value_or(QString());
    auto *textLabel = new QLabel(preview);
    textLabel->setObjectName(QStringLiteral("forward-preview-text"));
    textLabel->setWordWrap(true);
    // At most two written lines are shown: "a", "b", "c" becomes "a", "b…", while two lines get no
    // ellipsis. This counts line breaks, not wrapped lines, so the height limit below is what
    // holds a long wrapped paragraph to about two rows.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QString shown = lines.mid(0, 2).join(QLatin1Char('\n'));
    if (lines.size() > 2) shown += QStringLiteral("…");
    textLabel->setText(shown);
    textLabel->setMaximumHeight(textLabel->fontMetrics().lineSpacing() * 2 + 2);
    previewTexts->addWidget(authorLabel);
    previewTexts->addWidget(textLabel);
    previewRow->addLayout(previewTexts, 1);
    column->addWidget(preview);

    _search = new QLineEdit(this);
    fieldNeedNotKeep(_search, "a search box: what it looks for is typed again, nothing written is lost");
    _search->setObjectName(QStringLiteral("forward-search"));
    _search->setPlaceholderText(t.messagesForwardSearch());
    // A placeholder is no name: a reader hears each field and the list by what they are for.
    _search->setAccessibleName(t.messagesForwardSearch());
    // The search mark is a button to a reader: it names the field and takes the focus there.
    QAction *mark =
        _search->addAction(themedKitIcon(_search, KitGlyph::search, ColorRole::onSurfaceVariant, 18), QLineEdit::LeadingPosition);
    mark->setText(t.messagesForwardSearch());
    connect(mark, &QAction::triggered, _search, [field = _search] { field->setFocus(Qt::OtherFocusReason); });
    // Lets eventFilter take Return and Enter before the field does, so they cannot travel on to
    // the dialog and press its default button.
    _search->installEventFilter(this);
    connect(_search, &QLineEdit::textChanged, this, &ForwardMessageDialog::refresh);
    column->addWidget(_search);

    _list = new QListWidget(this);
    _list->setObjectName(QStringLiteral("forward-targets"));
    _list->setAccessibleName(t.messagesForwardTargets());
    _list->setMaximumHeight(280);
    connect(_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        // The id is copied out first: refresh clears the list, which deletes the clicked item, so
        // `item` must not be used after it.
        _selected = item->data(Qt::UserRole).toString();
        refresh();
    });
    column->addWidget(_list);
    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("forward-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    setColorRole(_empty, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_empty);

    _note = new QPlainTextEdit(this);
    fieldNeedNotKeep(_note, "kept by keepTypedFields, which the opener passes in (ForwardServices::keepTyped)");
    _note->setObjectName(QStringLiteral("forward-note"));
    _note->setPlaceholderText(t.messagesForwardNote());
    _note->setAccessibleName(t.messagesForwardNote());
    _note->setFixedHeight(_note->fontMetrics().lineSpacing() * 4 + 12);
    // Cuts the note to kMaxNote UTF-16 units: pasting 20005 into an empty note leaves the first
    // 20000. The blocker stops the cut from sending textChanged again from inside its own handler.
    // setPlainText puts the cursor at the start, so it is moved to the end, where typing goes on.
    connect(_note, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = _note->toPlainText();
        if (text.size() > kMaxNote) {
            const QSignalBlocker block(_note);
            _note->setPlainText(text.left(kMaxNote));
            QTextCursor c = _note->textCursor();
            c.movePosition(QTextCursor::End);
            _note->setTextCursor(c);
        }
    });
    column->addWidget(_note);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(t.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("forward-cancel"));
    _submit = buttons->addButton(t.messagesForwardSubmit(), QDialogButtonBox::AcceptRole);
    _submit->setObjectName(QStringLiteral("forward-submit"));
    _submit->setAutoDefault(false);
    cancel->setAutoDefault(false);
    // Asks choice again rather than rely on the button's state, so the dialog is not accepted from
    // here without a valid target.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (choice()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    setFixedWidth(420 + 24);
    _search->setFocus();
    // Must come last: refresh writes to the list, the empty label and the submit button, and reads
    // the search field and the note.
    refresh();
}

// Matches the query anywhere in the title, ignoring case and outer spaces, and keeps the order of
// the targets: " Gen " finds "# General". A blank query lists everything.
QList<ForwardTarget> ForwardMessageDialog::listed() const {
    const QString query = _search->text().trimmed().toLower();
    if (query.isEmpty()) return _targets;
    QList<ForwardTarget> out;
    for (const ForwardTarget &t : _targets) {
        if (t.title.toLower().contains(query)) out.append(t);
    }
    return out;
}

void ForwardMessageDialog::refresh() {
    const AppLocalizations t = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    const QList<ForwardTarget> shown = listed();
    _list->clear();
    for (const ForwardTarget &target : shown) {
        // Channel titles carry their "# "; a private channel shows a lock, a person a person.
        auto *item = new QListWidgetItem(target.title, _list);
        if (target.isChannel && target.isPrivate) {
            item->setIcon(themedKitIcon(_list, KitGlyph::lock, ColorRole::onSurfaceVariant, 16));
        } else if (!target.isChannel) {
            item->setText(QStringLiteral("👤 ") + isolatedName(target.title));
        }
        // The click handler reads the target's id back from this role; the visible text is not
        // used to find the target.
        item->setData(Qt::UserRole, target.id);
        item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("forward-target-") + target.id);
        // Comes after the icon choice above, so on a selected private channel the check replaces
        // the lock.
        if (_selected == target.id) {
            item->setSelected(true);
            item->setIcon(themedKitIcon(_list, KitGlyph::check, ColorRole::onSurfaceVariant, 16));
        }
    }
    _list->setVisible(!shown.isEmpty());
    _empty->setVisible(shown.isEmpty());
    // Tells an empty list of targets apart from a search that matches none of them.
    _empty->setText(_targets.isEmpty() ? t.messagesForwardNone() : t.messagesForwardNoMatch());
    _submit->setEnabled(choice().has_value());
}

// Looks the id up among all targets, not just the listed ones, so a selection survives a search
// that hides its row, and submit stays enabled. Without a selection, or with an id that no target
// has, there is no choice.
std::optional<ForwardChoice> ForwardMessageDialog::choice() const {
    if (!_selected) return std::nullopt;
    for (const ForwardTarget &t : _targets) {
        if (t.id == *_selected) return ForwardChoice{t, _note->toPlainText().trimmed()};
    }
    return std::nullopt;
}

bool ForwardMessageDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QList<ForwardTarget> shown = listed();
            // Return picks a target only when the search leaves exactly one. With none or several
            // the selection stays as it was, and the key is swallowed all the same.
            if (shown.size() == 1) {
                _selected = shown.first().id;
                refresh();
            }
            return true;  // never forwards
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Everything but `context` is taken by value, because the coroutine outlives the call that starts
// it. `context` is followed through a QPointer instead.
QCoro::Task<void> forwardMessage(QWidget *context, ForwardServices services, Message message,
                                 QHash<QString, MemberProfile> members, QList<ForwardTarget> targets) {
    QPointer<QWidget> guard(context);
    QPointer<ForwardMessageDialog> dialog = new ForwardMessageDialog(message, members, std::move(targets), context);
    // Registered before the dialog opens, so the note is covered from the first letter. The
    // message id in the key keeps notes for different messages apart.
    if (services.keepTyped) services.keepTyped(dialog, QStringLiteral("forward.") + message.id);
    dialog->open();
    auto finished = dialogClosed(dialog.data());
    const int result = co_await std::move(finished);
    // The dialog is a child of `context` and may have been destroyed with it during the wait; then
    // there is nothing left to read.
    if (!dialog) co_return;
    dialog->deleteLater();
    // Still readable after deleteLater, which deletes only once control is back in the event loop;
    // no wait may be put between the two.
    const std::optional<ForwardChoice> choice = result == QDialog::Accepted ? dialog->choice() : std::nullopt;
    if (!choice || !guard) co_return;
    const QString copyId = services.newId ? services.newId() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    // An empty note is passed as no note at all.
    const std::optional<QString> note = choice->note.isEmpty() ? std::nullopt : std::optional<QString>(choice->note);
    std::shared_ptr<messages::MessageForwarding> forwarding = services.forwarding;
    try {
        auto call = forwarding->forward(choice->target.id, copyId, message.id, note);
        co_await std::move(call);
    } catch (...) {
        // A failure is reported even when the opening widget is gone, and ends the flow before the
        // pull and the confirmation.
        if (services.errorToast) services.errorToast(std::current_exception());
        co_return;
    }
    // Runs whether or not the widget still exists, since the message has been forwarded by now.
    // Only the toast needs the widget, for its translations.
    if (services.pullNow) services.pullNow();
    if (!guard) co_return;
    if (services.toast) services.toast(AppLocalizations::of(guard).messagesForwardDone(isolatedName(choice->target.title)));
}

}  // namespace vantery::composer
