/*
 * Starts conversations: one dialog makes a channel, another opens a direct message, and a screen
 * lists the channels to join or the archived ones. The two flow coroutines open a dialog, wait
 * until it closes, read its result and go to the new conversation. The dialogs and the screen send
 * their request to the conversation list controller from a coroutine that holds a QPointer, since
 * the widget may be gone when the answer comes. NewDmDialog and the screen show their state
 * through refresh(), which rereads the providers, so members must be set before it is called.
 */
#include "vantery/features/channels/presentation/start_dialogs.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/dialog_kit.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/focus_ring.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/domain/list_order.h"
#include "vantery/features/conversations/domain/row_rules.h"
#include "vantery/features/conversations/presentation/people_picker_list.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery::channels {

namespace {
AppLocalizations startTextsOf(const QWidget *w) { return AppFormats::of(w).l10n(); }

// Starts hidden, so it takes no room in the layout until a message is set and shown. The colour is
// read from the theme once, when the label is made.
QLabel *errorLine(QWidget *parent) {
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(parent)->color(ColorRole::error));
    label->setPalette(p);
    label->hide();
    return label;
}

QLabel *dialogTitle(const QString &text, QWidget *parent) {
    auto *title = new QLabel(text, parent);
    QFont f = title->font();
    f.setPixelSize(18);
    f.setBold(true);
    title->setFont(f);
    return title;
}
}  // namespace

namespace {
const AccountPref kNewChannelDraft("channels.new_channel_draft");

// Where the new channel's form waits after an exit for the dialog's next open: the account's, in
// its organisation. None without one.
QString newChannelDraftKey(ProviderContainer &container) {
    // Both ids are needed for a key. Callers take the empty string as "nothing can be kept" and
    // skip the store altogether.
    const std::optional<QString> user = container.read(currentUserIdProvider);
    const std::optional<QString> org = container.read(currentOrgIdProvider);
    return user && org ? kNewChannelDraft.key(*user, *org) : QString();
}

// An empty text removes the kept form instead of storing an empty one, and a null store ends the
// task with nothing done. The parameters are taken by value because the coroutine still needs them
// after it suspends, when the caller's own strings may be gone.
QCoro::Task<void> storeNewChannelDraft(std::shared_ptr<PrefsStore> prefs, QString key, QString text) {
    if (!prefs) co_return;
    if (text.isEmpty()) {
        co_await prefs->remove(key);
    } else {
        co_await prefs->setString(key, text);
    }
}
}  // namespace

// The order matters: the signals are connected first, then a kept form is put back, so the counter
// and the description's limit act on the restored text too. Last, the dialog registers how its
// form is kept at an exit.
CreateChannelDialog::CreateChannelDialog(ProviderContainer &container, QWidget *parent)
    : QDialog(parent), _container(container) {
    setObjectName(QStringLiteral("create-channel-dialog"));
    const AppLocalizations l10n = startTextsOf(parent ? parent : this);
    setWindowTitle(l10n.conversationsCreateChannel());
    auto *column = new QVBoxLayout(this);
    column->addWidget(dialogTitle(l10n.conversationsCreateChannel(), this));
    _error = errorLine(this);
    _error->setObjectName(QStringLiteral("create-channel-error"));
    column->addWidget(_error);
    auto *nameLabel = new QLabel(l10n.conversationsChannelNameLabel(), this);
    column->addWidget(nameLabel);
    auto *nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel(QStringLiteral("# "), this));
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("channel-name"));
    _name->setMaxLength(kChannelNameMax);
    nameLabel->setBuddy(_name);  // the field reads as its label
    nameRow->addWidget(_name, 1);
    auto *counter = new QLabel(QStringLiteral("0/%1").arg(kChannelNameMax), this);
    mute(counter, 11);
    nameRow->addWidget(counter);
    column->addLayout(nameRow);
    // Follows text set by code as well as typed text. A three-letter name shows 3 before the slash
    // and kChannelNameMax after it.
    connect(_name, &QLineEdit::textChanged, counter,
            [counter](const QString &t) { counter->setText(QStringLiteral("%1/%2").arg(t.size()).arg(kChannelNameMax)); });
    _nameError = errorLine(this);
    _nameError->setObjectName(QStringLiteral("channel-name-error"));
    column->addWidget(_nameError);
    auto *descriptionLabel = new QLabel(l10n.conversationsCreateChannelDescription(), this);
    column->addWidget(descriptionLabel);
    _description = new QPlainTextEdit(this);
    descriptionLabel->setBuddy(_description);
    _description->setObjectName(QStringLiteral("channel-description"));
    // Room for three lines of text plus 12 pixels for the frame and margins; longer text scrolls.
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 3 + 12);
    connect(_description, &QPlainTextEdit::textChanged, this, [this] {
        // QPlainTextEdit has no maximum length of its own, so longer text, pasted for example, is
        // cut after the change.
        if (_description->toPlainText().size() > kChannelDescriptionMax) {
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again.
            QSignalBlocker block(_description);
            _description->setPlainText(_description->toPlainText().left(kChannelDescriptionMax));
            // setPlainText puts the cursor at the start, so typing would go on in front of the
            // text without this.
            _description->moveCursor(QTextCursor::End);
        }
    });
    column->addWidget(_description);
    _private = new QCheckBox(l10n.conversationsCreateChannelPrivate(), this);
    _private->setObjectName(QStringLiteral("channel-private"));
    column->addWidget(_private);
    auto *hint = new QLabel(l10n.conversationsCreateChannelPrivateHint(), this);
    mute(hint, 12);
    column->addWidget(hint);
    auto *row = new QHBoxLayout();
    row->addStretch();
    _cancel = new QPushButton(l10n.commonCancel(), this);
    // Neither button may be an auto default: Return in the name field already calls submit()
    // through returnPressed, and QDialog would otherwise click a button for the same key press.
    _cancel->setAutoDefault(false);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _create = new QPushButton(l10n.conversationsCreateChannelSubmit(), this);
    _create->setObjectName(QStringLiteral("channel-create"));
    _create->setAutoDefault(false);
    connect(_create, &QPushButton::clicked, this, &CreateChannelDialog::submit);
    connect(_name, &QLineEdit::returnPressed, this, &CreateChannelDialog::submit);
    row->addWidget(_cancel);
    row->addWidget(_create);
    column->addLayout(row);
    // Focus given to the dialog itself lands in the name field.
    setFocusProxy(_name);
    setFixedWidth(440);
    // Open at a quit, a signal, a sign-out or the session ending: the form is kept on the device
    // (no channel is made unasked) and the next open of the dialog starts with it.
    const QString key = newChannelDraftKey(container);
    // With no signed-in account or no organisation the dialog works as usual, but nothing is
    // restored and nothing is registered to be kept.
    if (key.isEmpty()) return;
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    if (const std::optional<QString> kept = prefs->getString(key)) {
        // Text that is not a JSON object gives an empty object here, and each missing value falls
        // back to an empty string or an unticked box, so a damaged draft opens as a blank form.
        const QJsonObject o = QJsonDocument::fromJson(kept->toUtf8()).object();
        _name->setText(o.value(QStringLiteral("name")).toString().left(kChannelNameMax));
        // Not cut here as the name is: the textChanged handler connected above brings it down to
        // the limit.
        _description->setPlainText(o.value(QStringLiteral("description")).toString());
        _private->setChecked(o.value(QStringLiteral("private")).toBool());
    }
    // The callback may be run after the dialog has been destroyed, so it holds a QPointer rather
    // than the bare pointer.
    QPointer<CreateChannelDialog> self(this);
    keepWhileAlive(this, container.read(unsavedEditsProvider), QStringLiteral("new channel"),
                   [self, prefs, key](UnsavedExit) -> QCoro::Task<void> {
                       // The callback must return a task even when the dialog is gone. The null
                       // store makes that task end at once, so a draft kept earlier is left as it
                       // is.
                       if (!self) return storeNewChannelDraft(nullptr, key, QString());
                       // Blank text counts as nothing typed, and the tick alone does not count
                       // either. A name of two spaces, no description and the private box ticked
                       // gives an empty text, which removes the kept draft.
                       const bool typed = !self->_name->text().trimmed().isEmpty() ||
                                          !self->_description->toPlainText().trimmed().isEmpty();
                       const QJsonObject o{{QStringLiteral("name"), self->_name->text()},
                                           {QStringLiteral("description"), self->_description->toPlainText()},
                                           {QStringLiteral("private"), self->_private->isChecked()}};
                       // The fields are read before the task is made, so it writes the form as it
                       // was when the exit asked for it.
                       return storeNewChannelDraft(
                           prefs, key, typed ? QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) : QString());
                   });
    markTypedFieldKept(_name);
    markTypedFieldKept(_description);
}

// The fields stay enabled while busy, so Return can still reach submit(); the _busy flag is what
// stops a second request there.
void CreateChannelDialog::setBusy(bool busy) {
    _busy = busy;
    _cancel->setEnabled(!busy);
    _create->setEnabled(!busy);
}

// Checks the name, then starts the request. A bad name is reported under its field and nothing is
// sent; an error left from an earlier try is cleared before the new one.
void CreateChannelDialog::submit() {
    if (_busy) return;
    const AppFormats formats = AppFormats::of(this);
    if (const std::optional<QString> problem = conversations::validateChannelName(formats, _name->text())) {
        _nameError->setText(*problem);
        _nameError->show();
        return;
    }
    _nameError->hide();
    _error->hide();
    setBusy(true);
    // The values are handed over as copies, so typing while the request runs does not change what
    // is being created.
    run(this, _name->text(), _private->isChecked(), _description->toPlainText());
}

// A QCoro task runs at once up to its first suspension, so self is still alive for the first read.
// After the co_await it may be null and is tested before each use. The list is a shared pointer
// held by the coroutine, so it outlives the dialog if need be.
QCoro::Task<void> CreateChannelDialog::run(QPointer<CreateChannelDialog> self, QString name, bool isPrivate,
                                           QString description) {
    auto list = self->_container.read(conversations::conversationListProvider);
    try {
        auto create = list->createChannel(name, isPrivate, description);
        const conversations::Conversation created = co_await std::move(create);
        if (self) {
            // Set before accept(), because createChannelFlow reads created() once the dialog has
            // closed.
            self->_created = created;
            self->setBusy(false);
            self->accept();
        }
    } catch (...) {
        if (self) {
            // A failure leaves the dialog open with its text in place, so the user can correct it
            // and try again.
            self->_error->setText(AppException::from(std::current_exception())->messageIn(startTextsOf(self)));
            self->_error->show();
        }
    }
    // Tested anew because accept() runs the handlers of the closing dialog. On the failure path
    // this is what enables the buttons again.
    if (self) self->setBusy(false);
}

// The people chosen beforehand are held twice: _chosen changes with the ticks, while _initial
// stays as given and goes into the picker's limits at every refresh.
NewDmDialog::NewDmDialog(ProviderContainer &container, QSet<QString> chosen, QWidget *parent)
    : QDialog(parent), _container(container), _initial(chosen) {
    setObjectName(QStringLiteral("new-dm-dialog"));
    const AppLocalizations l10n = startTextsOf(parent ? parent : this);
    setWindowTitle(l10n.conversationsNewMessage());
    for (const QString &id : chosen) _chosen << id;
    // A QSet has no fixed order, so the ids are sorted to give the same list for the same people.
    // Later ticks are appended at the end.
    std::sort(_chosen.begin(), _chosen.end());
    auto *column = new QVBoxLayout(this);
    column->addWidget(dialogTitle(l10n.conversationsNewMessage(), this));
    _error = errorLine(this);
    _error->setObjectName(QStringLiteral("dm-error"));
    column->addWidget(_error);
    auto *search = new QLineEdit(this);
    fieldNeedNotKeep(search, "a search box: what it looks for is typed again, nothing written is lost");
    search->setObjectName(QStringLiteral("dm-search"));
    search->setPlaceholderText(l10n.conversationsNewMessageSearch());
    column->addWidget(search);
    _loading = new ProgressRing(28, 3, this);
    column->addWidget(_loading, 0, Qt::AlignCenter);
    _picker = new conversations::PeoplePickerList([this](const QString &id, bool ticked) { toggle(id, ticked); }, this);
    _picker->setObjectName(QStringLiteral("dm-people"));
    column->addWidget(_picker, 1);
    connect(search, &QLineEdit::textChanged, this, [this](const QString &text) {
        _query = text;
        refresh();
    });
    auto *row = new QHBoxLayout();
    _chosenCount = new QLabel(this);
    _chosenCount->setObjectName(QStringLiteral("dm-chosen-count"));
    _chosenCount->hide();
    row->addWidget(_chosenCount);
    row->addStretch();
    _cancel = new QPushButton(l10n.commonCancel(), this);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    _start = new QPushButton(l10n.conversationsNewMessageStart(), this);
    _start->setObjectName(QStringLiteral("dm-start"));
    connect(_start, &QPushButton::clicked, this, &NewDmDialog::submit);
    row->addWidget(_cancel);
    row->addWidget(_start);
    column->addLayout(row);
    // A generic lambda, since the two providers below deliver different types. The value itself is
    // ignored: refresh() reads what it needs from the container.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<conversations::Members>(conversations::conversationMembersProvider, changed));
    _subs.push_back(container.listen<std::shared_ptr<ChannelMatesStream>>(channelMatesProvider, changed));
    resize(440, 480);
    // The first call decides whether the ring or the picker shows and sets the state of the
    // buttons, so it comes after every widget has been made.
    refresh();
}

NewDmDialog::~NewDmDialog() = default;

// Called by the picker for a tick or an untick. At kNewDmLimit a further person is refused, while
// unticking still works and makes room again. A tick for someone already chosen adds no duplicate.
void NewDmDialog::toggle(const QString &userId, bool ticked) {
    if (_busy) return;
    if (ticked && !_chosen.contains(userId)) {
        if (_chosen.size() >= kNewDmLimit) return;
        _chosen << userId;
    } else if (!ticked) {
        _chosen.removeAll(userId);
    }
    refresh();
}

// Rebuilds the whole picker input from the providers, the search text and _chosen. It keeps
// nothing between calls, so any change may simply call it again.
void NewDmDialog::refresh() {
    const AppLocalizations l10n = startTextsOf(this);
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    bool loading = false;
    QList<MemberProfile> members;
    if (orgId) {
        const auto state = _container.read(orgMembersProvider(*orgId))->state();
        // Members that are already known stay on show during a reload. A failed load does not
        // count as loading either, so the ring does not turn for ever.
        loading = !state.value && state.kind == AsyncValue<MemberMap>::Kind::loading;
        members = _container.read(conversations::conversationMembersProvider).values();
    }
    const auto mates = _container.read(channelMatesProvider);
    // A missing stream is not waited for; one that exists but has no state yet is.
    loading = loading || (mates && !mates->state());
    _loading->setVisible(loading);
    _picker->setVisible(!loading);
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    // Until the set of channel mates has arrived an empty one stands in, and without a current
    // organisation the plain member role is used.
    const DmPickerLimits limits = dmPickerLimits(mates && mates->state() ? *mates->state() : QSet<QString>{}, members,
                                                 org ? org->role : OrgRole::member, _initial);
    conversations::PeoplePickerInput input;
    input.keyPrefix = QStringLiteral("dm-candidate");
    input.members = members;
    input.query = _query;
    input.selected = QSet<QString>(_chosen.begin(), _chosen.end());
    input.excluded = limits.hidden;
    // The user's own account is left out of the list.
    if (const auto me = _container.read(currentUserIdProvider)) input.excluded.insert(*me);
    input.unavailable = limits.unavailable;
    input.unavailableNote = l10n.conversationsNewMessageNoSharedChannel();
    // Tells the picker that the limit is reached; toggle() applies the same limit itself.
    input.full = _chosen.size() >= kNewDmLimit;
    _picker->setInput(input);
    _chosenCount->setText(l10n.conversationsNewMessageChosen(int(_chosen.size())));
    // The count appears once the limit is reached, where it explains why no more people can be
    // added.
    _chosenCount->setVisible(input.full);
    _start->setEnabled(!_busy && !_chosen.isEmpty());
    _cancel->setEnabled(!_busy);
}

void NewDmDialog::submit() {
    if (_busy || _chosen.isEmpty()) return;
    // Set before refresh(), which turns the buttons off by this flag, and before run(), so a
    // second click finds the dialog busy.
    _busy = true;
    _error->hide();
    refresh();
    run(this, _chosen);
}

// Works as CreateChannelDialog::run does: it starts at once, keeps its own copy of the ids, and
// tests self after the wait.
QCoro::Task<void> NewDmDialog::run(QPointer<NewDmDialog> self, QStringList ids) {
    auto list = self->_container.read(conversations::conversationListProvider);
    try {
        auto open = list->openDm(ids);
        const QString id = co_await std::move(open);
        if (self) {
            // Stored before accept(), since newDmFlow reads it when the dialog has closed.
            self->_conversationId = id;
            self->_busy = false;
            self->accept();
        }
    } catch (...) {
        if (self) {
            self->_error->setText(AppException::from(std::current_exception())->messageIn(startTextsOf(self)));
            self->_error->show();
        }
    }
    // Reached after success and failure alike; after a failure the refresh makes the buttons
    // usable again with the same people chosen.
    if (self) {
        self->_busy = false;
        self->refresh();
    }
}

// Opens the dialog, waits for it and goes to the channel that was made. The way to navigate, the
// draft's key and the store are read before the wait, so the draft removed afterwards is the one
// of the account and organisation the dialog was opened in, even if the current ones have changed
// since.
QCoro::Task<void> createChannelFlow(QPointer<QWidget> context, ProviderContainer &container) {
    if (!context) co_return;
    const std::function<void(QString)> go = container.read(channelGoProvider);
    const QString draftKey = newChannelDraftKey(container);
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    QPointer<CreateChannelDialog> dialog = new CreateChannelDialog(container, context);
    dialog->open();
    co_await dialogClosed(dialog.data());
    // The dialog is a child of the context and is destroyed with it; then there is no result and
    // nowhere to go.
    const std::optional<conversations::Conversation> created = dialog ? dialog->created() : std::nullopt;
    // Deferred, because code of the dialog may still be on the stack: run() goes on after its
    // accept() and uses the dialog once more.
    if (dialog) dialog->deleteLater();
    // Made or let go of by the user: a form kept at an exit goes. The screen gone, it stays.
    if (context && !draftKey.isEmpty() && prefs->getString(draftKey)) {
        // A draft that cannot be removed is logged and no more: the channel exists by now, and the
        // user should still be taken to it.
        try {
            co_await prefs->remove(draftKey);
        } catch (...) {
            logSafe(QStringLiteral("channels: forgetting a kept new channel form"), std::current_exception());
        }
    }
    if (created) go(Routes::conversation(created->id));
}

// The same course as createChannelFlow, without a draft. A cancelled dialog has no conversation
// id, so the user stays where they were.
QCoro::Task<void> newDmFlow(QPointer<QWidget> context, ProviderContainer &container, QSet<QString> chosen) {
    if (!context) co_return;
    const std::function<void(QString)> go = container.read(channelGoProvider);
    QPointer<NewDmDialog> dialog = new NewDmDialog(container, chosen, context);
    dialog->open();
    co_await dialogClosed(dialog.data());
    const std::optional<QString> id = dialog ? dialog->conversationId() : std::nullopt;
    if (dialog) dialog->deleteLater();
    if (id) go(Routes::dm(*id));
}

// A flat list over the row data. The two using lines for the reset make Qt's protected functions
// public, so that the view can replace the rows itself.
class DirectoryRowsView::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endResetModel;
    // To be replaced only between beginResetModel() and endResetModel(), or the view would go on
    // with indexes into the old rows.
    std::vector<DirectoryRow> rows;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        if (index.row() < 0 || index.row() >= int(rows.size())) return {};
        // The delegate paints from the rows and not from this role; the plain name here serves
        // Qt's own uses, such as jumping to a row by typing its first letters.
        if (role == Qt::DisplayRole) return rows[size_t(index.row())].channel.name.value_or(QString());
        if (role == Qt::AccessibleTextRole)
            return accessibleText(rows[size_t(index.row())].channel.name.value_or(QString()));
        return {};
    }
};

namespace {
// A channel's tag (#) for the joinable rows, an archive box for the archived ones.
void paintDirectoryIcon(QPainter &p, const QRectF &box, bool tag, const QColor &color) {
    // The strokes are fractions of the box, so the icon scales with it. In a box of 20 pixels the
    // first slanted line of the tag runs from (8.4, 3) to (6.4, 17).
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const qreal x = box.left(), y = box.top(), w = box.width(), h = box.height();
    if (tag) {
        p.drawLine(QPointF(x + w * 0.42, y + h * 0.15), QPointF(x + w * 0.32, y + h * 0.85));
        p.drawLine(QPointF(x + w * 0.72, y + h * 0.15), QPointF(x + w * 0.62, y + h * 0.85));
        p.drawLine(QPointF(x + w * 0.18, y + h * 0.38), QPointF(x + w * 0.85, y + h * 0.38));
        p.drawLine(QPointF(x + w * 0.15, y + h * 0.62), QPointF(x + w * 0.82, y + h * 0.62));
    } else {
        // The lid ends at 0.36 of the height, where the body below begins; the short line in the
        // body is the handle.
        p.drawRect(QRectF(x + w * 0.12, y + h * 0.18, w * 0.76, h * 0.18));
        p.drawRect(QRectF(x + w * 0.18, y + h * 0.36, w * 0.64, h * 0.48));
        p.drawLine(QPointF(x + w * 0.4, y + h * 0.52), QPointF(x + w * 0.6, y + h * 0.52));
    }
    p.restore();
}
}  // namespace

class DirectoryRowsView::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(DirectoryRowsView *view) : QStyledItemDelegate(view), _view(view) {}
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        // A description of nothing but spaces counts as none, and paint() trims in the same way.
        // The two must agree: the description is painted from 34 to 70 pixels below the top, which
        // fits a row of 76 but not one of 56.
        const DirectoryRow &row = _view->rows()[size_t(index.row())];
        return {200, row.channel.description.value_or(QString()).trimmed().isEmpty() ? 56 : 76};
    }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const DirectoryRow &row = _view->rows()[size_t(index.row())];
        const ThemePtr theme = AppTheme::of(_view);
        const QRect r = option.rect;
        p->save();
        p->setClipRect(r, Qt::IntersectClip);
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) p->fillRect(r, theme->color(ColorRole::surfaceContainerLow));
        // A row with a button gets the tag, one without gets the archive box, so the icon follows
        // the button's text and needs no flag of its own.
        paintDirectoryIcon(*p, QRectF(r.left() + 16, r.top() + 16, 20, 20), !row.button.isEmpty(),
                           theme->color(ColorRole::onSurfaceVariant));
        const QRect button = _view->buttonRect(index.row());
        // Where the text must end. In a row 600 pixels wide starting at 0, with a button of the
        // least width, the button begins at 511, the text ends at 499, and 451 pixels are left
        // after the indent of 48.
        const int right = button.isEmpty() ? r.right() - 16 : button.left() - 12;
        QFont f = _view->font();
        f.setPixelSize(15);
        f.setBold(true);
        p->setFont(f);
        p->setPen(theme->color(ColorRole::onSurface));
        // The name as its creator typed it: a direction override cannot turn the rest around.
        const QString title =
            AppFormats::of(_view).l10n().conversationsChannelName(isolatedName(row.channel.name.value_or(QString())));
        p->drawText(QRect(r.left() + 48, r.top() + 10, right - r.left() - 48, 22), Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(title, Qt::ElideRight, right - r.left() - 48));
        const QString written = row.channel.description.value_or(QString()).trimmed();
        if (!written.isEmpty()) {
            const QString description = isolateAppText(written, true);
            f.setPixelSize(13);
            f.setBold(false);
            p->setFont(f);
            p->setPen(theme->color(ColorRole::onSurfaceVariant));
            // elidedText measures a single line while this text wraps over two, so it gets twice
            // the width, less 20 pixels for the room lost where a word wraps. With 451 pixels the
            // budget is 882. simplified() turns line breaks into spaces first, or they would take
            // up the two lines.
            p->drawText(QRect(r.left() + 48, r.top() + 34, right - r.left() - 48, 36), Qt::TextWordWrap | Qt::AlignTop,
                        p->fontMetrics().elidedText(description.simplified(), Qt::ElideRight, 2 * (right - r.left() - 48) - 20));
        }
        if (!button.isEmpty()) {
            p->setPen(Qt::NoPen);
            QColor fill = theme->color(ColorRole::secondaryContainer);
            if (!row.enabled) fill.setAlphaF(0.5);
            p->setBrush(fill);
            p->drawRoundedRect(button, button.height() / 2.0, button.height() / 2.0);
            QColor ink = theme->color(ColorRole::onSecondaryContainer);
            if (!row.enabled) ink.setAlphaF(0.5);
            p->setPen(ink);
            f.setPixelSize(13);
            f.setBold(true);
            p->setFont(f);
            // A row being joined shows an ellipsis, but buttonRect() still measures the label, so
            // the button keeps its size.
            p->drawText(button, Qt::AlignCenter, row.busy ? QStringLiteral("…") : row.button);
        }
        // The ring is drawn 2 pixels inside the row, so the clip set above does not cut its
        // stroke.
        if (index == _view->currentIndex() && focusRingVisible(_view)) {
            p->setPen(QPen(theme->color(ColorRole::primary), 2));
            p->setBrush(Qt::NoBrush);
            p->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 6, 6);
        }
        p->restore();
    }

private:
    DirectoryRowsView *_view;
};

namespace {
// A row's "Join" is a button inside it; the row itself takes no click.
void registerDirectoryRowsForReaders() {
    // The cast is right because these functions are registered under this view's class name. The
    // lambda captures nothing, so the copies stored below depend on nothing local.
    const auto view = [](const QListView &v) -> const DirectoryRowsView & { return static_cast<const DirectoryRowsView &>(v); };
    RowButtons buttons;
    // A row has one button or none, which is why the functions below ignore the button's index.
    buttons.count = [view](const QListView &v, int row) { return view(v).buttonRect(row).isEmpty() ? 0 : 1; };
    buttons.name = [view](const QListView &v, int row, int) { return view(v).rows().at(size_t(row)).button; };
    buttons.rect = [view](const QListView &v, int row, int) { return view(v).buttonRect(row); };
    buttons.enabled = [view](const QListView &v, int row, int) { return view(v).rows().at(size_t(row)).enabled; };
    buttons.press = [](QListView &v, int row, int) {
        auto &directory = static_cast<DirectoryRowsView &>(v);
        const DirectoryRow &r = directory.rows().at(size_t(row));
        if (r.enabled && !r.button.isEmpty()) {
            // Copied before the signal: the screen's join() refreshes the list, which replaces the
            // rows, and a reference into the old ones would dangle while other slots still use it.
            const QString id = r.channel.id;
            Q_EMIT directory.joinClicked(id);
        }
    };
    buttons.rowPressable = [](const QListView &, int) { return false; };
    // The name must match the class's full name with its namespaces, or the functions are not
    // found for this view.
    registerListViewRows("vantery::channels::DirectoryRowsView", std::move(buttons));
}
}  // namespace

DirectoryRowsView::DirectoryRowsView(QWidget *parent) : QListView(parent) {
    // A static local runs its initialiser once, so the first view made registers the functions and
    // later ones do not repeat it.
    static const bool readable = [] {
        registerDirectoryRowsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    _model = new Model(this);
    setModel(_model);
    setItemDelegate(new Delegate(this));
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // No row is ever selected, but the current index still moves with the arrow keys; the focus
    // ring and keyPressEvent() work from it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// A full reset: the current index is lost, and references taken from rows() are no longer valid.
void DirectoryRowsView::setRows(std::vector<DirectoryRow> rows) {
    _model->beginResetModel();
    _model->rows = std::move(rows);
    _model->endResetModel();
}

const std::vector<DirectoryRow> &DirectoryRowsView::rows() const { return _model->rows; }

// The one source for the button's place: painting, clicks and screen readers use it, so they
// cannot drift apart. An empty rectangle means no button, for a row out of range as well. The
// place is in viewport coordinates and moves as the list scrolls.
QRect DirectoryRowsView::buttonRect(int row) const {
    if (row < 0 || row >= int(_model->rows.size()) || _model->rows[size_t(row)].button.isEmpty()) return {};
    const QRect r = visualRect(_model->index(row));
    // The label plus 16 pixels on each side, but at least 72: a label of 50 pixels gives 82, one
    // of 30 gives 72.
    const int width = std::max(72, fontMetrics().horizontalAdvance(_model->rows[size_t(row)].button) + 32);
    return QRect(r.right() - 16 - width, r.top() + 12, width, 32);
}

void DirectoryRowsView::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // A click on a disabled button ends here too and does nothing; clicks elsewhere go to the base
    // class.
    if (index.isValid() && buttonRect(index.row()).contains(event->position().toPoint())) {
        const DirectoryRow &row = _model->rows[size_t(index.row())];
        if (row.enabled) {
            // A copy for the same reason as in the readers' press: the rows may be replaced during
            // the signal.
            const QString id = row.channel.id;
            Q_EMIT joinClicked(id);
        }
        return;
    }
    QListView::mouseReleaseEvent(event);
}

void DirectoryRowsView::keyPressEvent(QKeyEvent *event) {
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && event->modifiers() == Qt::NoModifier) {
        // Without a current row this is -1, and the check below lets nothing through.
        const int at = currentIndex().row();
        if (at >= 0 && at < int(_model->rows.size())) {
            const DirectoryRow &row = _model->rows[size_t(at)];
            if (row.enabled && !row.button.isEmpty()) {
                const QString id = row.channel.id;
                Q_EMIT joinClicked(id);
            }
        }
        // Taken even when the row has nothing to press, so that the key does not travel on to the
        // base class or the parent.
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

ChannelDirectoryScreen::ChannelDirectoryScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("channel-directory"));
    useSurface(this);
    const AppLocalizations l10n = startTextsOf(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QWidget(this);
    bar->setFixedHeight(56);
    auto *barRow = new QHBoxLayout(bar);
    auto *back = makeBackButton(bar, QStringLiteral("directory-back"), l10n.commonBack());
    ProviderContainer *c = &container;
    // The navigation function is looked up at the click, so the one then in force is used.
    connect(back, &QToolButton::clicked, this, [c] { c->read(channelGoProvider)(Routes::conversations); });
    barRow->addWidget(back);
    auto *title = dialogTitle(l10n.conversationsBrowseChannels(), bar);
    barRow->addWidget(title, 1);
    column->addWidget(bar);
    auto *chips = new QHBoxLayout();
    chips->setContentsMargins(16, 4, 16, 4);
    _active = new QPushButton(l10n.conversationsDirectoryActive(), this);
    _active->setObjectName(QStringLiteral("directory-active"));
    _archivedChip = new QPushButton(l10n.conversationsDirectoryArchived(), this);
    _archivedChip->setObjectName(QStringLiteral("directory-archived"));
    const ThemePtr theme = AppTheme::of(parent ? parent : this);
    for (QPushButton *chip : {_active, _archivedChip}) {
        setKitLook(chip, "choice-chip");
        chip->setCheckable(true);
        // Qt groups auto-exclusive buttons by their parent, so the two chips must share one.
        // Checking either then unchecks the other.
        chip->setAutoExclusive(true);
        chips->addWidget(chip);
    }
    chips->addStretch();
    _active->setChecked(true);
    connect(_active, &QPushButton::clicked, this, [this] { showArchived(false); });
    connect(_archivedChip, &QPushButton::clicked, this, [this] { showArchived(true); });
    column->addLayout(chips);
    _loading = new ProgressRing(32, 3, this);
    column->addWidget(_loading, 0, Qt::AlignCenter);
    _failure = new QWidget(this);
    // Makes the empty layout that refresh() puts the error view into.
    new QVBoxLayout(_failure);
    column->addWidget(_failure);
    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("directory-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    column->addWidget(_empty);
    _list = new DirectoryRowsView(this);
    _list->setObjectName(QStringLiteral("directory-list"));
    _list->setAccessibleName(l10n.conversationsBrowseChannels());
    column->addWidget(_list, 1);
    connect(_list, &DirectoryRowsView::joinClicked, this, &ChannelDirectoryScreen::join);
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<std::shared_ptr<conversations::ConversationListController>>(
        conversations::conversationListProvider, changed));
    // The connection is watched as well, because it changes the label and the state of every Join
    // button.
    _subs.push_back(container.listen<bool>(conversations::conversationActionsNeedConnectionProvider, changed));
    refresh();
}

// setChecked does not emit clicked, so checking the chip here does not call back into this method;
// it also keeps the chips right when the call does not come from a click.
void ChannelDirectoryScreen::showArchived(bool archived) {
    _archived = archived;
    (archived ? _archivedChip : _active)->setChecked(true);
    refresh();
}

// Shows one of several states. Without a value it is the ring, or the error once there is one.
// With a value it is the list or the empty text, even if a later load has failed, so known
// channels do not vanish.
void ChannelDirectoryScreen::refresh() {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l10n = formats.l10n();
    auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListState &state = list->state();
    const bool loading = !state.value && !state.hasError();
    _loading->setVisible(loading);
    // The old error view goes by deleteLater, since this may run inside its own retry button,
    // whose reload can change the list's state.
    for (QWidget *w : _failure->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) w->deleteLater();
    if (!state.value && state.hasError()) {
        _failure->layout()->addWidget(new ErrorView(state.error, [list] { list->reload(); }, _failure));
    }
    _failure->setVisible(!state.value && state.hasError());
    // A value may be present and still hold no data; then neither the list nor the empty text is
    // shown.
    if (!state.value || !*state.value) {
        _list->hide();
        _empty->hide();
        return;
    }
    const conversations::ConversationListData &data = **state.value;
    const bool offline = _container.read(conversations::conversationActionsNeedConnectionProvider);
    const auto &source = _archived ? data.archived : data.joinable;
    const std::vector<conversations::Conversation> ordered =
        conversations::orderChannelsByName(source, formats.locale().languageCode());
    std::vector<DirectoryRow> rows;
    for (const conversations::Conversation &c : ordered) {
        DirectoryRow row;
        row.channel = c;
        row.key = (_archived ? QStringLiteral("directory-archived-") : QStringLiteral("directory-")) + c.id;
        // Archived channels keep an empty button text. That alone gives them the archive icon and
        // leaves them nothing to press.
        if (!_archived) {
            // One join at a time: the row being joined shows as busy, and the others are disabled
            // until it ends. With no join under way _joining is empty and equals no id.
            row.busy = _joining == c.id;
            row.button = offline ? l10n.localDataNeedsConnection() : l10n.conversationsDirectoryJoin();
            row.enabled = !_joining && !offline;
        }
        rows.push_back(std::move(row));
    }
    _empty->setText(_archived ? l10n.conversationsDirectoryArchivedEmpty() : l10n.conversationsDirectoryEmpty());
    // The visibility is settled before the rows are moved into the list, as the vector can no
    // longer be relied on afterwards.
    _empty->setVisible(rows.empty());
    _list->setVisible(!rows.empty());
    _list->setRows(std::move(rows));
}

// Ignores further presses until the running join has ended. _joining is set before the refresh, so
// the row turns busy before the request starts.
void ChannelDirectoryScreen::join(QString channelId) {
    if (_joining) return;
    _joining = channelId;
    refresh();
    run(this, channelId);
}

QCoro::Task<void> ChannelDirectoryScreen::run(QPointer<ChannelDirectoryScreen> self, QString channelId) {
    auto list = self->_container.read(conversations::conversationListProvider);
    // Read before the wait, while the screen is sure to exist; afterwards self may be null.
    const std::function<void(QString)> go = self->_container.read(channelGoProvider);
    try {
        auto join = list->join(channelId);
        co_await std::move(join);
        // If the screen was closed in the meantime the join still stands, but the user is not
        // pulled away from where they are now.
        if (self) go(Routes::conversation(channelId));
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
    // Navigating may have destroyed the screen, so self is tested once more. Clearing _joining
    // after success and failure alike makes the buttons work again.
    if (self) {
        self->_joining.reset();
        self->refresh();
    }
}

}  // namespace vantery::channels
