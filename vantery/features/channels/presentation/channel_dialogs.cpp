/*
 * Runs the dialogs that change a channel (its description, name, people and deletion prompt) and
 * the flow for leaving it. A flow builds a dialog, waits in a coroutine until it closes, checks
 * that its widget or container still lives, and only then asks the repository for the change, with
 * failures shown as a toast. AddPeopleDialog differs: it sends its own request and closes on
 * success. The text dialogs also register with the unsaved-edits registry, so typed text is
 * written to a per-account place on the device and offered again at the next open. That kept copy
 * is shared by restoring, typing, exits and closing, so the order of those steps matters.
 */
#include "vantery/features/channels/presentation/channel_dialogs.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/kept_ledger.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/conversations/presentation/people_picker_list.h"
#include "vantery/features/messages/application/composer/composer_drafts.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

namespace {
AppLocalizations textsOf(const QWidget *w) { return AppFormats::of(w).l10n(); }

QLabel *wrapped(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// Sets both text roles because labels draw with WindowText and buttons with ButtonText, so the one
// helper serves error labels and the delete button alike.
void colour(QWidget *w, ColorRole role) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(w)->color(role));
    p.setColor(QPalette::ButtonText, AppTheme::of(w)->color(role));
    w->setPalette(p);
}

// The stretch goes in first, so buttons the caller adds afterwards are pushed to the trailing edge
// in the order they are added.
QHBoxLayout *buttonRow(QVBoxLayout *column) {
    auto *row = new QHBoxLayout();
    row->addStretch();
    column->addLayout(row);
    return row;
}

// Opens `dialog` and waits until it closes; false when it went away first.
QCoro::Task<bool> shown(QPointer<QDialog> dialog) {
    // Everything up to the first wait runs inside the call, since a QCoro task starts at once. The
    // dialog is therefore already open when the caller gets the task back, and leaveChannelFlow
    // relies on that.
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The wait also ends when the dialog is destroyed, so the guarded pointer is tested before the
    // result is read.
    co_return dialog && dialog->result() == QDialog::Accepted;
}

QString nameOf(const Conversation &c) { return c.name.value_or(QString()); }
}  // namespace

// Looks through the application's top-level windows by object name. Hidden dialogs are skipped, so
// one that is closed but not yet deleted is not found; with several matches the last one wins, and
// with none the result is null.
QDialog *openDialog(const QString &key) {
    QDialog *found = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->objectName() == key && d->isVisible()) found = d;
    }
    return found;
}

// Exactly one of _line and _lines is created, depending on maxLines, and the other stays null;
// text() and setText() tell the two forms apart by that. Both fields carry the same object name,
// so code outside can find the field without knowing its kind.
ChannelTextDialog::ChannelTextDialog(TextDialogForm form, QWidget *parent) : QDialog(parent), _form(std::move(form)) {
    setObjectName(_form.key);
    setWindowTitle(windowTitleText(_form.title));
    const AppLocalizations l10n = textsOf(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    auto *label = new QLabel(_form.label, this);
    column->addWidget(label);
    auto *fieldRow = new QHBoxLayout();
    if (_form.prefix) fieldRow->addWidget(new QLabel(*_form.prefix, this));
    if (_form.maxLines == 1) {
        _line = new QLineEdit(_form.initial, this);
        fieldNeedNotKeep(_line, "kept by the keep each caller registers (the description, the name)");
        _line->setObjectName(QStringLiteral("channel-text-field"));
        // The single-line field enforces the limit itself; the multi-line one has no such setting
        // and needs the handler below.
        _line->setMaxLength(_form.maxLength);
        fieldRow->addWidget(_line, 1);
        setFocusProxy(_line);
        label->setBuddy(_line);
    } else {
        _lines = new QPlainTextEdit(_form.initial, this);
        fieldNeedNotKeep(_lines, "kept by the keep each caller registers (the description, the name)");
        // Keys typed ahead, and anyone adding to the text, land at its end.
        _lines->moveCursor(QTextCursor::End);
        _lines->setObjectName(QStringLiteral("channel-text-field"));
        // The height follows the font: with a line spacing of 16 pixels and five lines it is 16 *
        // 5 + 12 = 92 pixels.
        _lines->setFixedHeight(_lines->fontMetrics().lineSpacing() * _form.maxLines + 12);
        fieldRow->addWidget(_lines, 1);
        setFocusProxy(_lines);
        label->setBuddy(_lines);
        connect(_lines, &QPlainTextEdit::textChanged, this, [this] {
            // The counter's limit: longer text is cut back.
            if (_lines->toPlainText().size() > _form.maxLength) {
                // Setting the text emits textChanged again, so signals are blocked while the cut
                // is made and this handler is not entered a second time. With a limit of 5, a
                // pasted "abcdefg" becomes "abcde" and the cursor goes to the end.
                QSignalBlocker block(_lines);
                _lines->setPlainText(_lines->toPlainText().left(_form.maxLength));
                _lines->moveCursor(QTextCursor::End);
            }
        });
    }
    column->addLayout(fieldRow);
    _error = new QLabel(this);
    _error->setObjectName(QStringLiteral("channel-text-error"));
    colour(_error, ColorRole::error);
    _error->hide();
    column->addWidget(_error);
    auto *row = buttonRow(column);
    auto *cancel = new QPushButton(l10n.commonCancel(), this);
    // Neither button may become the dialog's automatic default, because Return is handled in
    // keyPressEvent.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *saveButton = new QPushButton(l10n.conversationsSettingsSave(), this);
    saveButton->setObjectName(QStringLiteral("channel-text-save"));
    saveButton->setAutoDefault(false);
    connect(saveButton, &QPushButton::clicked, this, &ChannelTextDialog::save);
    row->addWidget(cancel);
    row->addWidget(saveButton);
    resize(420, sizeHint().height());
}

QString ChannelTextDialog::text() const { return _line ? _line->text() : _lines->toPlainText(); }

// Replaces the whole text. In the multi-line form this emits textChanged just as typing does,
// which is why callers restore kept text before they connect the typing handler.
void ChannelTextDialog::setText(const QString &text) {
    if (_line) {
        _line->setText(text);
    } else {
        _lines->setPlainText(text);
        _lines->moveCursor(QTextCursor::End);
    }
}

// With a validator, a problem is shown under the field and the dialog stays open with the text
// untouched; the dialog is accepted only when there is no problem. Without a validator any text is
// accepted, including an empty one.
void ChannelTextDialog::save() {
    if (_form.validator) {
        if (const std::optional<QString> problem = _form.validator(textsOf(this), text())) {
            _error->setText(*problem);
            _error->show();
            return;
        }
    }
    accept();
}

void ChannelTextDialog::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // A single-line field passes Return on to the dialog, so it saves here through the same
        // validation as the button. In the multi-line form the field uses Return for a new line,
        // and one that still arrives here is dropped.
        if (_form.maxLines == 1) save();
        return;  // never the default button's accept
    }
    QDialog::keyPressEvent(event);
}

// Only collects the confirmation: accepting the dialog deletes nothing by itself. The name is
// copied into _name, so what must be typed stays the same for as long as the dialog is open.
DeleteChannelDialog::DeleteChannelDialog(const QString &channelName, QWidget *parent) : QDialog(parent), _name(channelName) {
    setObjectName(QStringLiteral("delete-dialog"));
    const AppLocalizations l10n = textsOf(parent ? parent : this);
    setWindowTitle(windowTitleText(l10n.conversationsSettingsDeleteTitle(channelName)));
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(l10n.conversationsSettingsDeleteTitle(channelName), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(16);
    title->setFont(f);
    column->addWidget(title);
    column->addWidget(wrapped(l10n.conversationsSettingsDeleteBody(), this));
    column->addWidget(new QLabel(l10n.conversationsSettingsDeleteName(), this));
    auto *fieldRow = new QHBoxLayout();
    fieldRow->addWidget(new QLabel(QStringLiteral("# "), this));
    _field = new QLineEdit(this);
    fieldNeedNotKeep(_field,
                     "typed to confirm: the channel's name, again before its deletion; nothing written is lost");
    _field->setObjectName(QStringLiteral("delete-name"));
    fieldRow->addWidget(_field, 1);
    column->addLayout(fieldRow);
    auto *row = buttonRow(column);
    auto *cancel = new QPushButton(l10n.commonCancel(), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _confirm = new QPushButton(l10n.conversationsSettingsDeleteConfirm(), this);
    _confirm->setObjectName(QStringLiteral("delete-confirm"));
    // Starts disabled because the field is empty and no textChanged has fired yet. From then on
    // each change is judged anew, so editing a matching name disables the button again.
    _confirm->setEnabled(false);
    colour(_confirm, ColorRole::error);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(_field, &QLineEdit::textChanged, this,
            [this](const QString &t) { _confirm->setEnabled(deleteConfirmationMatches(t, _name)); });
    row->addWidget(cancel);
    row->addWidget(_confirm);
    setFocusProxy(_field);
    resize(440, sizeHint().height());
}

QString DeleteChannelDialog::confirmation() const { return _field->text().trimmed(); }

// Builds one radio button per candidate and leaves the confirm button disabled until one is
// chosen, so an accepted dialog has a successor in _chosen.
HandOverDialog::HandOverDialog(const QString &channelName, QStringList candidates, const Profiles &profiles,
                               QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("leave-hand-over-dialog"));
    const AppLocalizations l10n = textsOf(parent ? parent : this);
    setWindowTitle(l10n.conversationsLeaveHandOverTitle());
    // A candidate without a profile gets an empty name here, which the row below replaces with the
    // text for an unknown member.
    auto nameOf = [&](const QString &id) {
        const auto it = profiles.constFind(id);
        return it == profiles.constEnd() ? QString() : it->displayName;
    };
    // Sorts by lower-cased name, so "bo", "Ann" and a member without a name come out as the
    // nameless one, "Ann", "bo". Equal names keep the order in which the candidates were given.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const QString &a, const QString &b) {
        return QString::compare(nameOf(a).toLower(), nameOf(b).toLower(), Qt::CaseSensitive) < 0;
    });
    auto *column = new QVBoxLayout(this);
    column->addWidget(wrapped(l10n.conversationsLeaveHandOverBody(channelName), this));
    for (const QString &id : candidates) {
        const QString name = nameOf(id);
        auto *radio = new QRadioButton(name.isEmpty() ? l10n.conversationsUnknownMember() : isolatedName(name), this);
        // The user id is part of the object name, so choose() can find the button that belongs to
        // an id.
        radio->setObjectName(QStringLiteral("hand-over-") + id);
        connect(radio, &QRadioButton::toggled, this, [this, id](bool on) {
            if (on) choose(id);
        });
        column->addWidget(radio);
    }
    auto *row = buttonRow(column);
    auto *cancel = new QPushButton(l10n.commonCancel(), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    _confirm = new QPushButton(l10n.conversationsLeaveHandOverConfirm(), this);
    _confirm->setObjectName(QStringLiteral("leave-hand-over-confirm"));
    _confirm->setEnabled(false);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(_confirm);
}

// Works from both sides: a click arrives through toggled, and a direct call checks the button
// itself. Checking it emits toggled and enters here once more with the same id, but the button is
// then already checked and the chain ends.
void HandOverDialog::choose(const QString &userId) {
    _chosen = userId;
    _confirm->setEnabled(true);
    if (auto *radio = findChild<QRadioButton *>(QStringLiteral("hand-over-") + userId); radio && !radio->isChecked()) {
        radio->setChecked(true);
    }
}

AddPeopleDialog::AddPeopleDialog(ProviderContainer &container, Conversation conversation, QSet<QString> existing,
                                 QWidget *parent)
    : QDialog(parent), _container(container), _conversation(std::move(conversation)) {
    setObjectName(QStringLiteral("add-people-dialog"));
    const AppLocalizations l10n = textsOf(parent ? parent : this);
    setWindowTitle(windowTitleText(l10n.conversationsAddPeopleTitle(isolatedName(nameOf(_conversation)))));
    // The candidates are gathered once, when the dialog is built: active members who are not in
    // `existing`. Searching and ticking work on this list, so later changes to the members do not
    // alter an open dialog.
    for (const MemberProfile &m : container.read(conversations::conversationMembersProvider)) {
        if (m.active && !existing.contains(m.userId)) _candidates << m;
    }
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(l10n.conversationsAddPeopleTitle(isolatedName(nameOf(_conversation))), this);
    QFont f = title->font();
    f.setBold(true);
    f.setPixelSize(16);
    title->setFont(f);
    column->addWidget(title);
    _error = wrapped({}, this);
    _error->setObjectName(QStringLiteral("add-people-error"));
    colour(_error, ColorRole::error);
    _error->hide();
    column->addWidget(_error);
    auto *search = new QLineEdit(this);
    fieldNeedNotKeep(search, "a search box: what it looks for is typed again, nothing written is lost");
    search->setObjectName(QStringLiteral("add-people-search"));
    search->setPlaceholderText(l10n.conversationsNewMessageSearch());
    column->addWidget(search);
    // With nobody left to add no picker is created, so _picker stays null and refresh() has to
    // test it. The submit button then stays disabled, as nothing can be selected.
    if (_candidates.isEmpty()) {
        auto *none = new QLabel(l10n.conversationsAddPeopleNone(), this);
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
    } else {
        _picker = new conversations::PeoplePickerList([this](const QString &id, bool ticked) { toggle(id, ticked); }, this);
        _picker->setObjectName(QStringLiteral("add-candidate-list"));
        column->addWidget(_picker, 1);
    }
    connect(search, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        refresh();
    });
    _guestWarning = wrapped(l10n.conversationsAddPeopleGuestWarning(), this);
    _guestWarning->setObjectName(QStringLiteral("add-people-guest-warning"));
    _guestWarning->hide();
    column->addWidget(_guestWarning);
    auto *row = buttonRow(column);
    _cancel = new QPushButton(l10n.commonCancel(), this);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _submit = new QPushButton(this);
    _submit->setObjectName(QStringLiteral("add-people-submit"));
    connect(_submit, &QPushButton::clicked, this, &AddPeopleDialog::submit);
    row->addWidget(_cancel);
    row->addWidget(_submit);
    resize(440, 520);
    // Fills in what the constructor left open: the picker's rows, the submit button's text with
    // its count, and the enabled states.
    refresh();
}

// Selected ids are kept in the order they were ticked. Changes are ignored while a request runs,
// so the selection still matches what was sent if the request fails and the user tries again.
void AddPeopleDialog::toggle(const QString &userId, bool ticked) {
    if (_busy) return;
    if (ticked && !_selected.contains(userId)) {
        // A tick beyond the limit is refused, while unticking stays possible. The tick that
        // reaches the limit is accepted, and refresh() then reports the list as full to the
        // picker.
        if (_selected.size() >= kAddPeopleLimit) return;
        _selected << userId;
    } else if (!ticked) {
        _selected.removeAll(userId);
    }
    refresh();
}

// Derives the whole visible state from _candidates, _query, _selected and _busy. Any change to the
// latter three must be followed by a call here, or the buttons and the list show the old state.
void AddPeopleDialog::refresh() {
    const AppLocalizations l10n = textsOf(this);
    if (_picker) {
        conversations::PeoplePickerInput input;
        input.keyPrefix = QStringLiteral("add-candidate");
        input.members = _candidates;
        input.query = _query;
        input.selected = QSet<QString>(_selected.begin(), _selected.end());
        input.full = _selected.size() >= kAddPeopleLimit;
        _picker->setInput(input);
    }
    bool guest = false;
    // Goes through all candidates and not just the rows matching the search, so the warning stays
    // while a selected guest is filtered out of view.
    for (const MemberProfile &m : _candidates) guest = guest || (m.role == OrgRole::guest && _selected.contains(m.userId));
    _guestWarning->setVisible(guest);
    _submit->setText(l10n.conversationsAddPeopleSubmit(int(_selected.size())));
    _submit->setEnabled(!_busy && !_selected.isEmpty());
    _cancel->setEnabled(!_busy);
}

// _busy is set before the request starts, so a second click returns at the first test. The refresh
// disables both buttons, and an error left from an earlier attempt is hidden.
void AddPeopleDialog::submit() {
    if (_busy || _selected.isEmpty()) return;
    _busy = true;
    _error->hide();
    refresh();
    run(this, _container.read(channelRepositoryProvider), _conversation.id, _selected);
}

// Works through a guarded pointer and owns its repository handle and ids, because the dialog may
// be destroyed during the wait. Each use of the dialog after the wait tests the pointer first.
QCoro::Task<void> AddPeopleDialog::run(QPointer<AddPeopleDialog> self, std::shared_ptr<ChannelRepository> repo,
                                       QString conversationId, QStringList ids) {
    try {
        auto add = repo->addMembers(conversationId, ids);
        const QStringList added = co_await std::move(add);
        if (self) {
            // Set before accept(), since showAddPeopleDialog reads the count once the dialog has
            // closed. It counts the ids the repository returned, not the ones asked for.
            self->_added = int(added.size());
            self->_busy = false;
            self->accept();
        }
    } catch (...) {
        // After a failure the dialog stays open with the selection as it was. The block below then
        // clears _busy and enables the buttons, so the same people can be submitted again.
        if (self) {
            self->_error->setText(AppException::from(std::current_exception())->messageIn(textsOf(self)));
            self->_error->show();
        }
    }
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

// `context` is a plain pointer and is used only before the first wait, while the caller still
// vouches for it. False stands for a cancel as well as for a dialog that was destroyed before an
// answer.
QCoro::Task<bool> confirmChannelChange(QWidget *context, QString title, QString body, QString confirmLabel, QString key) {
    QPointer<QDialog> dialog = new QDialog(context);
    dialog->setObjectName(key);
    dialog->setWindowTitle(windowTitleText(title));
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(title, dialog);
    QFont f = heading->font();
    f.setBold(true);
    f.setPixelSize(16);
    heading->setFont(f);
    column->addWidget(heading);
    column->addWidget(wrapped(body, dialog));
    auto *row = buttonRow(column);
    auto *cancel = new QPushButton(textsOf(context).commonCancel(), dialog);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto *confirm = new QPushButton(confirmLabel, dialog);
    confirm->setObjectName(QStringLiteral("channel-change-confirm"));
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(cancel);
    row->addWidget(confirm);
    auto wait = shown(dialog);
    const bool ok = co_await std::move(wait);
    // The dialog is deleted later and not at once, because this code may be resumed from within
    // the dialog's own closing.
    if (dialog) dialog->deleteLater();
    co_return ok;
}

// Takes a change that is already running, waits for it and tells the outcome; errors end here and
// do not reach the caller.
QCoro::Task<void> runChannelChange(QPointer<QWidget> context, QCoro::Task<void> change) {
    // The toaster and the text are fetched before the wait, so success can be told even if
    // `context` has gone by then. An error is worded through the widget and so is shown only while
    // it lives.
    const std::optional<Toaster> toaster = context ? Toaster::maybeOf(context) : std::nullopt;
    const QString saved = context ? textsOf(context).conversationsSettingsSaved() : QString();
    try {
        co_await std::move(change);
        if (toaster) toaster->show(saved);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

namespace {
const AccountPref kChannelDescriptionDrafts("channels.description_draft");
const AccountPref kChannelNameDrafts("channels.name_draft");

// Where a dialog's text kept at an exit waits for the dialog's next open: the account's, in its
// organisation, for that channel. None without an account.
struct DialogDraftPlace {
    std::shared_ptr<PrefsStore> prefs;
    QString key;

    static DialogDraftPlace of(ProviderContainer &container, const AccountPref &pref, const QString &conversationId) {
        const std::optional<QString> user = container.read(currentUserIdProvider);
        const std::optional<QString> org = container.read(currentOrgIdProvider);
        // Without a user or an organisation the place is empty and its `prefs` null. The functions
        // below test for that and then neither read nor write.
        if (!user || !org) return {};
        // The channel part of the key joins both ids, so organisation "o1" and conversation "c7"
        // give "o1.c7". Description and name drafts use different preferences and do not overwrite
        // each other.
        return {container.read(prefsStoreProvider), pref.key(*user, *org + QLatin1Char('.') + conversationId)};
    }
    // The text kept, with what the channel held when it was typed (none for a copy kept before
    // that was: taken as typed over the same).
    struct Kept {
        QString was;
        QString now;
        bool wasKnown = false;
    };
    std::optional<Kept> kept() const {
        const std::optional<QString> stored = prefs ? prefs->getString(key) : std::nullopt;
        if (!stored) return std::nullopt;
        // A copy stored as plain text does not parse as a JSON object, so the lookup of "now"
        // fails and the stored string itself is taken as the text, with wasKnown false.
        const QJsonObject o = QJsonDocument::fromJson(stored->toUtf8()).object();
        if (o.contains(QStringLiteral("now"))) {
            return Kept{o.value(QStringLiteral("was")).toString(), o.value(QStringLiteral("now")).toString(), true};
        }
        return Kept{QString(), *stored, false};
    }
    // Returns the stored string as it is, without decoding the JSON; it serves to tell whether
    // anything is kept, while kept() gives the text itself.
    std::optional<QString> text() const { return prefs ? prefs->getString(key) : std::nullopt; }
    // What is kept: the text typed over the channel's value of then.
    static QString value(const QString &was, const QString &now) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("was"), was}, {QStringLiteral("now"), now}})
                                     .toJson(QJsonDocument::Compact));
    }
};

// The kept text back in the dialog opened again: the user's, also over a channel value that
// changed since it was typed, which the dialog then says; one the channel caught up with is none.
void restoreKept(ChannelTextDialog *dialog, const DialogDraftPlace &place, const QString &initial) {
    const std::optional<DialogDraftPlace::Kept> kept = place.kept();
    // Surrounding spaces do not count as a difference. With "Team news" kept over "News": if the
    // channel now holds "Team news" nothing is restored; if it still holds "News" the text returns
    // without a notice; if it holds "Updates" the text returns with one.
    if (!kept || kept->now.trimmed() == initial.trimmed()) return;
    dialog->setText(kept->now);
    if (kept->wasKnown && kept->was.trimmed() != initial.trimmed()) {
        sayKeptOverChanged(dialog, {dialog->findChild<QWidget *>(QStringLiteral("channel-text-field"))});
    }
}

// Typing starts the keep's timer: a kill a moment later finds the text on the device.
void keepWhileTyped(ChannelTextDialog *dialog, const UnsavedEditRegistration &unsaved) {
    // The handler holds the registry weakly and knows the edit only by its id, so a keystroke
    // after the registry has gone does nothing and the connection does not keep it alive.
    const std::function<void()> typed = [e = unsaved.registry(), id = unsaved.id()] {
        if (const auto edits = e.lock()) edits->typed(id);
    };
    // At most one of the two lookups succeeds, as the dialog has a single field. textEdited
    // reports only the user's edits, whereas textChanged below also fires for text set by code.
    if (auto *line = dialog->findChild<QLineEdit *>(QStringLiteral("channel-text-field"))) {
        QObject::connect(line, &QLineEdit::textEdited, dialog, typed);
    }
    if (auto *lines = dialog->findChild<QPlainTextEdit *>(QStringLiteral("channel-text-field"))) {
        QObject::connect(lines, &QPlainTextEdit::textChanged, dialog, typed);
    }
}

// Takes the place by value because callers may start it and not wait: the coroutine then lives on
// its own copy. Failures are logged and not thrown, as nobody may be there to catch them.
QCoro::Task<void> forgetDialogDraft(DialogDraftPlace place) {
    if (!place.prefs || !place.text()) co_return;
    try {
        co_await place.prefs->remove(place.key);
    } catch (...) {
        logSafe(QStringLiteral("channels: forgetting a dialog's kept text"), std::current_exception());
    }
}

// The dialog still open at an exit: what it holds is put down on the device first (the dialog
// opens with it next time), then saved as Save would when `send` takes it, the dialog left open.
// The device's copy goes once the service took it; a save the exit cuts off, that the service
// refuses or that cannot be sent (a name no channel may take) leaves it kept. At the session's
// end nothing is sent: there is no session left to send it with, only the anonymous key.
QCoro::Task<void> keepDialogText(QPointer<ChannelTextDialog> dialog, std::shared_ptr<ChannelRepository> repository,
                                 QString conversationId, QString initial, DialogDraftPlace place, bool name,
                                 UnsavedExit exit, std::function<bool(QString)> send) {
    if (!dialog || !repository) co_return;
    // Read before the first wait; the dialog is not touched afterwards, so it may close while the
    // text is being stored or sent.
    const QString text = dialog->text().trimmed();
    if (text == initial.trimmed()) {
        // Typed back to what the channel holds: nothing waits any more.
        if (exit == UnsavedExit::whileTyping) co_await forgetDialogDraft(place);
        // Unchanged text is never sent, whatever the exit.
        co_return;
    }
    // The device copy must be written before anything is sent: if the exit cuts the request off,
    // the text is already stored with the value it was typed over.
    if (place.prefs) co_await place.prefs->setString(place.key, DialogDraftPlace::value(initial, text));
    // While typing, the device's copy is all: the dialog is still open.
    if (exit == UnsavedExit::whileTyping) co_return;
    // The session's end is tested first, so `send` is not asked in that case.
    if (exit == UnsavedExit::sessionEnded || !send(text)) {
        // Without a place on the device nothing has been stored, so returning quietly would report
        // lost text as kept; throwing tells the registry that it was not.
        if (!place.prefs) throw std::runtime_error("the typed text cannot be saved as it is");
        co_return;
    }
    try {
        // The repository takes the name before the description, and the field that is not being
        // edited is passed as none.
        auto change = name ? repository->update(std::move(conversationId), text, std::nullopt)
                           : repository->update(std::move(conversationId), std::nullopt, text);
        co_await std::move(change);
    } catch (...) {
        // The error may be swallowed only when a device copy exists; otherwise it is passed on, as
        // the text is then stored nowhere.
        if (!place.prefs) throw;
        logSafe(QStringLiteral("channels: a dialog's text typed at an exit kept on the device"), std::current_exception());
        co_return;
    }
    // Reached only after the repository took the change. Removing the copy earlier would leave
    // nothing to restore after a failed save.
    auto forgetting = forgetDialogDraft(place);
    co_await std::move(forgetting);
}
}  // namespace

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> editChannelDescription(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation) {
    if (!context) co_return;
    const AppLocalizations l10n = textsOf(context);
    TextDialogForm form;
    form.key = QStringLiteral("description-dialog");
    form.title = l10n.conversationsDetailsEditDescription();
    form.label = l10n.conversationsSettingsDescriptionLabel();
    form.initial = conversation.description.value_or(QString());
    form.maxLength = kChannelDescriptionMax;
    form.maxLines = 5;
    const DialogDraftPlace place = DialogDraftPlace::of(container, kChannelDescriptionDrafts, conversation.id);
    QPointer<ChannelTextDialog> dialog = new ChannelTextDialog(form, context);
    // Must come before keepWhileTyped: restoring sets the text of the multi-line field, which
    // would otherwise count as typing. form.initial stays the channel's value, so the restored
    // text still differs from it and is kept at an exit.
    restoreKept(dialog, place, form.initial);
    // The callback copies everything it needs, including a guarded pointer to the dialog, so it
    // does not depend on `container` or on this coroutine's variables when an exit calls it.
    UnsavedEditRegistration unsaved(
        container.read(unsavedEditsProvider), QStringLiteral("channel description"),
        [dialog, repository = container.read(channelRepositoryProvider), id = conversation.id, initial = form.initial,
         place](UnsavedExit exit) {
            return keepDialogText(dialog, repository, id, initial, place, false, exit, [](QString) { return true; });
        });
    keepWhileTyped(dialog, unsaved);
    markTypedFieldKept(dialog);
    auto wait = shown(dialog.data());
    const bool ok = co_await std::move(wait);
    // The registration ends before the kept copy is dropped, so an exit from here on does not
    // store the text of a dialog already closed.
    unsaved.reset();
    // Saved or let go of by the user: the kept text goes. Closed by the account's change (a
    // sign-out, an ended session) or gone with its screen, it stays for the account's return.
    if (context && !closedByAccountChange(dialog)) {
        auto forgetting = forgetDialogDraft(place);
        Q_UNUSED(forgetting);
    }
    // The text is taken before the dialog is scheduled for deletion, as the update below needs it.
    const QString text = dialog ? dialog->text().trimmed() : QString();
    if (dialog) dialog->deleteLater();
    if (!ok || !context) co_return;
    // An empty text is passed on as an empty description, not as none, so clearing the field is
    // sent as a change.
    auto change = container.read(channelRepositoryProvider)->update(conversation.id, std::nullopt, text);
    auto run = runChannelChange(context, std::move(change));
    co_await std::move(run);
}

// await-safe: `container` is read after a wait only once `context`, a widget within it, says it lives
QCoro::Task<void> renameChannel(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation) {
    if (!context) co_return;
    const AppLocalizations l10n = textsOf(context);
    TextDialogForm form;
    form.key = QStringLiteral("rename-dialog");
    form.title = l10n.conversationsSettingsRename();
    form.label = l10n.conversationsChannelNameLabel();
    form.initial = nameOf(conversation);
    form.maxLength = kChannelNameMax;
    // A single line selects the QLineEdit form, in which Return saves.
    form.maxLines = 1;
    form.prefix = QStringLiteral("# ");
    const Locale locale = AppFormats::of(context).locale();
    // The validator captures the locale and gets the texts as an argument, so it needs no widget.
    // That lets the same rule run in the dialog's Save and in the exit callback below.
    form.validator = [locale](const AppLocalizations &texts, const QString &text) {
        return conversations::validateChannelName(AppFormats(texts, locale), text);
    };
    const DialogDraftPlace place = DialogDraftPlace::of(container, kChannelNameDrafts, conversation.id);
    QPointer<ChannelTextDialog> dialog = new ChannelTextDialog(form, context);
    restoreKept(dialog, place, form.initial);
    const AppLocalizations texts = l10n;
    // Decides at an exit whether the name can be sent. A name with a problem makes this false, and
    // keepDialogText then leaves it on the device for the next open.
    std::function<bool(QString)> valid = [validator = form.validator, texts](QString name) {
        return !validator(texts, name).has_value();
    };
    UnsavedEditRegistration unsaved(
        container.read(unsavedEditsProvider), QStringLiteral("channel name"),
        [dialog, repository = container.read(channelRepositoryProvider), id = conversation.id, initial = form.initial,
         place, valid](UnsavedExit exit) {
            return keepDialogText(dialog, repository, id, initial, place, true, exit, valid);
        });
    keepWhileTyped(dialog, unsaved);
    markTypedFieldKept(dialog);
    auto wait = shown(dialog.data());
    const bool ok = co_await std::move(wait);
    // The same order as for the description: end the registration, drop the copy unless the
    // account's change closed the dialog, take the name, then schedule the deletion.
    unsaved.reset();
    if (context && !closedByAccountChange(dialog)) {
        auto forgetting = forgetDialogDraft(place);
        Q_UNUSED(forgetting);
    }
    const QString name = dialog ? dialog->text().trimmed() : QString();
    if (dialog) dialog->deleteLater();
    if (!ok || !context) co_return;
    auto change = container.read(channelRepositoryProvider)->update(conversation.id, name, std::nullopt);
    auto run = runChannelChange(context, std::move(change));
    co_await std::move(run);
}

QCoro::Task<void> showAddPeopleDialog(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation,
                                      QSet<QString> existing) {
    if (!context) co_return;
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    QPointer<AddPeopleDialog> dialog = new AddPeopleDialog(container, conversation, existing, context);
    auto wait = shown(dialog.data());
    const bool ok = co_await std::move(wait);
    // The dialog has already done the adding, so only the count is left to report. If three people
    // were sent and two came back as added, the toast says two; for zero there is none.
    const int added = dialog ? dialog->added() : 0;
    if (dialog) dialog->deleteLater();
    if (!ok || !context || !toaster) co_return;
    if (added > 0) toaster->show(textsOf(context).conversationsAddPeopleAdded(added));
}

namespace {
// What the device keeps of the conversation and leaving lets go of (its composer's draft, a
// reply, an edit typed here, a page edit, writes waiting to be sent), as the ledger counts it,
// in words ("1 draft, 1 reply"); empty for nothing. The composers put down what waits first.
// await-safe: `held` is looked at after each wait before the container is read
QCoro::Task<QString> keptHereText(QPointer<ProviderContainer> held, QString conversationId, AppLocalizations t) {
    // Draft saves still on their way are waited for first; otherwise the count below could miss
    // text typed a moment ago.
    auto written = composer::draftSavesWritten();
    co_await std::move(written);
    if (!held) co_return QString();
    local_db::KeptCounts kept;
    try {
        const std::optional<OrgMembership> org = held->read(currentOrgProvider);
        std::shared_ptr<local_db::OrgDatabase> db = org ? held->read(local_db::orgDbProvider(org->orgId)) : nullptr;
        // Without an organisation or its database there is nothing to count, and the empty text
        // makes the leave dialog show its plain body.
        if (!db) co_return QString();
        auto open = db->ensureOpen();
        co_await std::move(open);
        auto counting = local_db::countKeptRows(db->executor(), conversationId);
        kept = co_await std::move(counting);
    } catch (...) {
        logSafe(QStringLiteral("channels: what a channel keeps could not be counted"), std::current_exception());
        // A failed count does not stop the user from leaving; the question is then asked without
        // naming what is kept.
        co_return QString();
    }
    using local_db::KeptKind;
    QStringList parts;
    // Each kind adds a part only when its count is not zero, and the parts stay in the order of
    // these lines.
    if (const int n = kept.of(KeptKind::message)) parts << t.localDataKindMessages(n);
    if (const int n = kept.of(KeptKind::messageEdit)) parts << t.localDataKindEdits(n);
    if (const int n = kept.of(KeptKind::draft)) parts << t.localDataKindDrafts(n);
    if (const int n = kept.of(KeptKind::reply)) parts << t.localDataKindReplies(n);
    if (const int n = kept.of(KeptKind::pageEdit)) parts << t.localDataUnstoredPages(n);
    // Two kinds share one wording and are added up first: two other changes and one description
    // edit read as three other changes.
    if (const int n = kept.of(KeptKind::other) + kept.of(KeptKind::descriptionEdit))
        parts << t.localDataKindOtherChanges(n);
    co_return parts.join(QStringLiteral(", "));
}

QCoro::Task<void> leaveNow(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation) {
    QPointer<ProviderContainer> held(&container);
    auto exits = container.read(conversations::conversationExitsProvider);
    // The returned function must be called once the attempt is over, on success and on failure
    // alike. That is why the error below is stored and thrown again only after the release.
    const conversations::ConversationExits::Release release = exits->leaving(conversation.id);
    std::exception_ptr failure;
    try {
        auto leave = container.read(channelRepositoryProvider)->leave(conversation.id);
        co_await std::move(leave);
        // The move to the conversation list happens only after the repository confirmed the leave;
        // after a failure the user stays where they were.
        if (held) container.read(channelGoProvider)(QStringLiteral("/conversations"));
    } catch (...) {
        failure = std::current_exception();
    }
    release();
    if (failure) std::rethrow_exception(failure);
    Q_UNUSED(context);
}
}  // namespace

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<void> leaveChannelFlow(QPointer<QWidget> context, ProviderContainer &container, Conversation conversation) {
    if (!context) co_return;
    QPointer<ProviderContainer> held(&container);
    const AppLocalizations l10n = textsOf(context);
    const QString me = container.read(currentUserIdProvider).value_or(QString());
    auto load = membersNow(container, conversation.id);
    const std::vector<ChannelMember> members = co_await std::move(load);
    // Both are tested after each wait that is followed by another dialog: `context` is the
    // dialog's parent, and `held` guards the container reference.
    if (!context || !held) co_return;
    // Profiles and organisation are read after the members have loaded, so the plan uses their
    // state of now and not of the moment the flow began.
    const Profiles profiles = container.read(conversations::conversationMembersProvider);
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    const std::optional<OrgRole> myRole = org ? std::optional<OrgRole>(org->role) : std::nullopt;
    const QString name = nameOf(conversation);
    // The plan chooses one of three ways: offer to archive instead, name a successor and then
    // leave, or simply confirm and leave.
    const LeavePlan plan = planLeave(conversation, members, profiles, me, myRole);

    try {
        if (plan.step == LeaveStep::archiveInstead) {
            auto ask = confirmChannelChange(context, l10n.conversationsLeaveLastTitle(), l10n.conversationsLeaveLastBody(name),
                                            l10n.conversationsArchiveChannel(), QStringLiteral("leave-last-dialog"));
            // The task has already opened the dialog, so it can be found by its key before the
            // wait. The shared confirm button gets a name of its own here, which would be too late
            // once the answer has come.
            if (auto *d = openDialog(QStringLiteral("leave-last-dialog"))) {
                if (auto *b = d->findChild<QPushButton *>(QStringLiteral("channel-change-confirm"))) {
                    b->setObjectName(QStringLiteral("leave-last-archive"));
                }
            }
            const bool archive = co_await std::move(ask);
            if (!archive || !context || !held) co_return;
            // Archiving takes the place of leaving, so leaveNow is not called and the user remains
            // a member.
            auto change = container.read(channelRepositoryProvider)->setArchived(conversation.id, true);
            co_await std::move(change);
            co_return;
        }
        if (plan.step == LeaveStep::handOver) {
            QPointer<HandOverDialog> dialog = new HandOverDialog(name, plan.handOverCandidates, profiles, context);
            auto wait = shown(dialog.data());
            const bool ok = co_await std::move(wait);
            const std::optional<QString> chosen = dialog ? dialog->chosen() : std::nullopt;
            if (dialog) dialog->deleteLater();
            if (!ok || !chosen || !context || !held) co_return;
            const QString successor = *chosen;
            // The successor is made manager before the leave starts. If this fails, the error goes
            // to the toast below and the user has not left; if only the leave fails, the successor
            // is a manager already.
            auto hand = container.read(channelRepositoryProvider)->setManager(conversation.id, successor, true);
            co_await std::move(hand);
            // Only the container is needed from here on, so the leave goes ahead even if the
            // widget has gone since the choice was confirmed.
            if (!held) co_return;
            auto leave = leaveNow(context, container, conversation);
            co_await std::move(leave);
            co_return;
        }
        // Typed here and not sent: named by its kinds, as it goes with the channel.
        auto counting = keptHereText(held, conversation.id, l10n);
        // Counted only on this way, where the confirmation has a body to put it in.
        const QString keptHere = co_await std::move(counting);
        if (!context || !held) co_return;
        QString body =
            conversation.isPrivate ? l10n.conversationsLeaveBodyPrivate() : l10n.conversationsLeaveBodyPublic();
        // The kept kinds follow the body as a further sentence, for example with "1 draft, 1
        // reply" filled in; with nothing kept the body stays as it is.
        if (!keptHere.isEmpty()) body += QStringLiteral(" ") + l10n.conversationsLeaveKeptBody(keptHere);
        auto ask = confirmChannelChange(context, l10n.conversationsLeaveTitle(name), body,
                                        l10n.conversationsLeaveConfirm(), QStringLiteral("leave-dialog"));
        // As with the archive question, the open dialog's button is renamed before the wait.
        if (auto *d = openDialog(QStringLiteral("leave-dialog"))) {
            if (auto *b = d->findChild<QPushButton *>(QStringLiteral("channel-change-confirm"))) {
                b->setObjectName(QStringLiteral("leave-confirm"));
            }
        }
        const bool ok = co_await std::move(ask);
        if (!ok || !context || !held) co_return;
        auto leave = leaveNow(context, container, conversation);
        co_await std::move(leave);
    } catch (...) {
        // Errors from archiving, handing over and leaving all end here; leaveNow has released its
        // hold by the time its error arrives.
        if (context) showErrorToast(context, std::current_exception());
    }
}

}  // namespace vantery::channels
