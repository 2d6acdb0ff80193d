/*
 * Builds the initiative list, the page of one initiative, and the dialogs that create, edit and
 * link them or rename the key prefix. Each screen subscribes to providers, copies what arrives
 * into its members and then redraws everything from those members in rebuild(), so a callback must
 * store its value before it calls rebuild(). Dialogs only collect input; the opener acts on it
 * when they are accepted, except the prefix dialog, which saves itself. Work that waits runs in
 * coroutines, which check that the widget still lives before they touch it again.
 */
#include "vantery/features/work_hub/presentation/initiative_screens.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QClipboard>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/search/highlighted_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/avatars.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/needs_connection.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/messages/presentation/body/body_text_view.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/projects/application/project_key_check.h"
#include "vantery/features/projects/presentation/project_key_field.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_item_store.h"
#include "vantery/features/work/data/work_remote.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_hub/application/initiatives.h"
#include "vantery/features/work_hub/domain/work_hub_rules.h"
#include "vantery/features/work_hub/presentation/initiative_parts.h"
#include "vantery/features/work_hub/presentation/work_hub_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::Initiative;
using work::InitiativeStatus;
using work::WorkDate;

namespace {

// Set on rows that stand for a record and left off headings, which is how the click handlers tell
// the two apart.
constexpr int kIdRole = Qt::UserRole + 1;
// A stable name per row, handed to traceListRows.
constexpr int kKeyRole = Qt::UserRole + 2;

// A calendar day as a local time that every zone shows on that day.
QDateTime localNoon(const WorkDate &d) { return QDateTime(QDate(d.year, d.month, d.day), QTime(12, 0), Qt::LocalTime); }

// Goes by the width of the whole window, not of the widget, so a screen beside a side panel still
// counts as wide.
bool wide(const QWidget *w) { return w->window() && w->window()->width() >= kInitiativeWideWidth; }


// A range for two dates, a labelled date for one, and an empty string for none.
QString datesText(const AppFormats &f, const Initiative &i) {
    const AppLocalizations &l = f.l10n();
    const auto longDate = [&](const WorkDate &d) { return f.date(localNoon(d)); };
    if (i.startDate && i.targetDate) return longDate(*i.startDate) + QStringLiteral(" → ") + longDate(*i.targetDate);
    if (i.startDate) return l.initiativeStarts(longDate(*i.startDate));
    if (i.targetDate) return l.initiativeTarget(longDate(*i.targetDate));
    return QString();
}

// Empty and unreadable text both come back as no date. A caller that must tell them apart has to
// look at the text too, as InitiativeForm::valid does.
std::optional<WorkDate> dateOf(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    try {
        return WorkDate::parse(t);
    } catch (...) {
        return std::nullopt;
    }
}

// Active members who are not guests, sorted by name without regard to case. The list is empty
// while the members are not loaded; the form then still offers the owner it starts with.
QList<MemberProfile> ownerChoices(ProviderContainer &c, const QString &orgId) {
    QList<MemberProfile> out;
    if (const auto members = c.read(orgMembersProvider(orgId)); members && members->state().value) {
        for (const MemberProfile &m : *members->state().value) {
            if (m.active && m.role != OrgRole::guest) out << m;
        }
    }
    std::sort(out.begin(), out.end(), [](const MemberProfile &a, const MemberProfile &b) {
        return a.displayName.toLower() < b.displayName.toLower();
    });
    return out;
}

QString memberName(ProviderContainer &c, const QString &orgId, const QString &userId) {
    if (const auto members = c.read(orgMembersProvider(orgId)); members && members->state().value) {
        if (const auto it = members->state().value->constFind(userId); it != members->state().value->constEnd())
            return it->displayName;
    }
    return QString();
}

}  // namespace

// Turns a marked search snippet into HTML for a rich-text label. The bold tags are the only markup
// that gets through: a less-than sign typed in a message is escaped and shows as itself.
QString markedSnippetHtml(const QString &marked) {
    // Escaping comes after the split into runs: escaping first would leave no markers to find.
    QString html;
    for (const search::HighlightedText::Segment &s : search::HighlightedText::parse(marked).segments) {
        const QString text = s.text.toHtmlEscaped();
        html += s.match ? QStringLiteral("<b>") + text + QStringLiteral("</b>") : text;
    }
    return html;
}

// ---- the form ----

namespace {
// The calendar over a date field: today when it holds none, within ten years either side of
// this year; a picked day replaces the text, closing it leaves the date as it was.
QCalendarWidget *pickDate(QLineEdit *edit, QWidget *anchor) {
    auto *popup = new QCalendarWidget(anchor);
    popup->setObjectName(edit->objectName() + QStringLiteral("-calendar"));
    popup->setWindowFlags(Qt::Popup);
    // The calendar deletes itself once closed, whether or not a day was picked.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    const QDate today = QDate::currentDate();
    // In 2030 the range runs from 1 January 2020 to 1 January 2040. It is set before the selected
    // day, which Qt holds within it.
    popup->setMinimumDate(QDate(today.year() - 10, 1, 1));
    popup->setMaximumDate(QDate(today.year() + 10, 1, 1));
    const std::optional<WorkDate> current = WorkDate::parse(edit->text().trimmed());
    popup->setSelectedDate(current ? QDate(current->year, current->month, current->day) : today);
    // The edit is the connection's context, so the handler goes away with the field it writes to.
    QObject::connect(popup, &QCalendarWidget::clicked, edit, [edit, popup](QDate day) {
        // ISO text is what the field holds when it is typed by hand too, and setting it fires
        // textChanged, which makes the form check itself again.
        edit->setText(day.toString(Qt::ISODate));
        popup->close();
    });
    // Global coordinates, because a popup is a window of its own; it opens just under the button.
    popup->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    popup->show();
    return popup;
}
}  // namespace

// Wraps a line edit in a labelled row with a calendar button and a clear button. The edit must
// already have its object name, since both buttons build theirs from it: initiative-form-start
// gives initiative-form-start-pick. The clear button is handed back because refresh() shows and
// hides it.
QWidget *InitiativeForm::dateField(QWidget *parent, const QString &label, QLineEdit *edit, QToolButton **clear) {
    const AppLocalizations l = AppLocalizations::of(parent);
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(bodyText(label, box, false, true));
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    // The edit was made as a child of the form and moves into the row's box here.
    edit->setParent(box);
    edit->setPlaceholderText(l.initiativeFormNoDate());
    edit->setAccessibleName(label);
    row->addWidget(edit, 1);
    auto *pick = new QToolButton(box);
    pick->setObjectName(edit->objectName() + QStringLiteral("-pick"));
    pick->setIcon(themedKitIcon(pick, KitGlyph::monthCalendar, QPalette::ButtonText, 18));
    pick->setToolTip(label);
    pick->setAccessibleName(label);
    connect(pick, &QToolButton::clicked, this, [edit, pick] { pickDate(edit, pick); });
    row->addWidget(pick);
    *clear = new QToolButton(box);
    (*clear)->setObjectName(edit->objectName() + QStringLiteral("-clear"));
    (*clear)->setIcon(themedKitIcon(*clear, KitGlyph::close, QPalette::ButtonText, 16));
    (*clear)->setToolTip(l.initiativeFormClearDate());
    (*clear)->setAccessibleName(l.initiativeFormClearDate());
    // Clearing fires textChanged like typing does, so the form's refresh() then hides this button.
    connect(*clear, &QToolButton::clicked, edit, &QLineEdit::clear);
    row->addWidget(*clear);
    column->addLayout(row);
    return box;
}

InitiativeForm::InitiativeForm(QList<MemberProfile> owners, std::optional<QString> me,
                               std::optional<Initiative> initiative, QWidget *parent)
    : QDialog(parent) {
    // One form serves both cases: with an initiative it edits that one, without it starts from
    // fresh values for the current user. It saves nothing itself; the opener reads values() after
    // acceptance.
    setObjectName(QStringLiteral("initiative-form"));
    const AppLocalizations l = AppLocalizations::of(parent);
    const AppFormats f = AppFormats::of(parent);
    setWindowTitle(windowTitleText(initiative ? l.initiativeEdit() : l.initiativeListNew()));
    setMinimumWidth(480);
    // The single starting point for all the fields below, so the two cases differ only here and in
    // their labels.
    const InitiativeValues start = initiative ? InitiativeValues::of(*initiative) : InitiativeValues::fresh(me);
    auto *column = new QVBoxLayout(this);
    column->addWidget(titleText(windowTitle(), this));
    _name = new QLineEdit(start.name, this);
    fieldNeedNotKeep(_name,
                     "kept by keepTypedFields, which each opener calls on the form (InitiativesScreen::create, "
                     "InitiativeScreen::edit)");
    _name->setObjectName(QStringLiteral("initiative-form-name"));
    _name->setMaxLength(kInitiativeNameMax);
    _name->setPlaceholderText(l.conversationsChannelNameLabel());
    column->addWidget(_name);
    _status = new QComboBox(this);
    _status->setObjectName(QStringLiteral("initiative-form-status"));
    // Each entry carries its status as data, which values() reads back.
    for (InitiativeStatus s : {InitiativeStatus::planned, InitiativeStatus::active, InitiativeStatus::done,
                               InitiativeStatus::canceled}) {
        _status->addItem(initiativeStatusName(l, s), int(s));
    }
    // Uses the status number as the index, so the entries above must stand in the enum's numeric
    // order.
    _status->setCurrentIndex(int(start.status));
    column->addWidget(_status);
    column->addWidget(bodyText(l.initiativeFormOwner(), this, false, true));
    _owner = new QComboBox(this);
    _owner->setObjectName(QStringLiteral("initiative-form-owner"));
    // The empty data marks no owner, and values() leaves ownerId unset for it. It must stay first,
    // as index 0 is also the fallback below.
    _owner->addItem(l.initiativeFormNoOwner(), QString());
    // Without this entry the box would fall back to no owner, and saving some other change would
    // remove the owner unnoticed. It also covers a member list that has not loaded, when owners is
    // empty.
    if (start.ownerId && std::none_of(owners.begin(), owners.end(),
                                      [&](const MemberProfile &m) { return m.userId == *start.ownerId; })) {
        // An owner no longer among the choices keeps the first place.
        MemberProfile kept;
        kept.userId = *start.ownerId;
        // No profile is at hand for this owner, so apart from the user's own entry the id itself
        // is shown.
        kept.displayName = *start.ownerId == me ? QStringLiteral("Me") : *start.ownerId;
        owners.prepend(kept);
    }
    for (const MemberProfile &m : owners) _owner->addItem(isolatedName(m.displayName), m.userId);
    // findData gives -1 when nothing matches, which becomes 0, the entry for no owner.
    _owner->setCurrentIndex(start.ownerId ? std::max(0, _owner->findData(*start.ownerId)) : 0);
    column->addWidget(_owner);
    auto *dates = new QHBoxLayout;
    // Written in the text form that dateOf can read back, so an untouched date survives a save.
    _start = new QLineEdit(start.startDate ? start.startDate->toJson() : QString(), this);
    fieldNeedNotKeep(_start,
                     "kept by keepTypedFields, which each opener calls on the form (InitiativesScreen::create, "
                     "InitiativeScreen::edit)");
    _start->setObjectName(QStringLiteral("initiative-form-start"));
    _target = new QLineEdit(start.targetDate ? start.targetDate->toJson() : QString(), this);
    fieldNeedNotKeep(_target,
                     "kept by keepTypedFields, which each opener calls on the form (InitiativesScreen::create, "
                     "InitiativeScreen::edit)");
    _target->setObjectName(QStringLiteral("initiative-form-target"));
    // Called after both fields have their object names, which the buttons inside take over. It
    // also fills _startClear and _targetClear, which refresh() needs.
    dates->addWidget(dateField(this, l.initiativeFormStart(), _start, &_startClear), 1);
    dates->addWidget(dateField(this, l.initiativeFormTarget(), _target, &_targetClear), 1);
    column->addLayout(dates);
    _datesError = bodyText(l.initiativeFormDatesInvalid(), this, false, true);
    _datesError->setObjectName(QStringLiteral("initiative-form-dates-invalid"));
    _datesError->setForegroundRole(QPalette::BrightText);
    column->addWidget(_datesError);
    _description = new QPlainTextEdit(start.description, this);
    fieldNeedNotKeep(_description,
                     "kept by keepTypedFields, which each opener calls on the form (InitiativesScreen::create, "
                     "InitiativeScreen::edit)");
    _description->setObjectName(QStringLiteral("initiative-form-description"));
    _description->setPlaceholderText(l.conversationsSettingsDescriptionLabel());
    column->addWidget(_description, 1);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("initiative-form-cancel"));
    _submit = buttons->addButton(initiative ? l.workListSave() : l.workChatCreateSubmit(), QDialogButtonBox::AcceptRole);
    _submit->setObjectName(QStringLiteral("initiative-form-submit"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Acceptance hangs on this handler alone: the box's accepted signal is not connected, so the
    // dialog cannot close as accepted without passing valid().
    connect(_submit, &QPushButton::clicked, this, [this] {
        if (valid()) accept();
    });
    // Only these three fields decide whether the form is valid. Status, owner and description need
    // no check.
    for (QLineEdit *e : {_name, _start, _target}) connect(e, &QLineEdit::textChanged, this, [this] { refresh(); });
    Q_UNUSED(f);
    _name->setFocus();
    // Comes last because it touches the clear buttons, the error line and the submit button, which
    // must all exist.
    refresh();
}

// Reads the fields as they stand. The name is trimmed, the description is kept exactly as typed,
// and an unreadable date comes out as no date, so it is meant to be called after valid() has held.
InitiativeValues InitiativeForm::values() const {
    InitiativeValues v;
    v.name = _name->text().trimmed();
    v.description = _description->toPlainText();
    const QString owner = _owner->currentData().toString();
    // An empty string is the entry for no owner and must not be stored as an id.
    if (!owner.isEmpty()) v.ownerId = owner;
    v.status = InitiativeStatus(_status->currentData().toInt());
    v.startDate = dateOf(_start->text());
    v.targetDate = dateOf(_target->text());
    return v;
}

// checkInitiativeForm sees an unreadable date as a missing one, so that case is caught here first:
// with "soon" as the start, the text is not empty but dateOf gives nothing, and the form is not
// valid.
bool InitiativeForm::valid() const {
    const bool datesRead = (_start->text().trimmed().isEmpty() || dateOf(_start->text())) &&
                           (_target->text().trimmed().isEmpty() || dateOf(_target->text()));
    return datesRead && checkInitiativeForm(_name->text(), dateOf(_start->text()), dateOf(_target->text())).valid;
}

// Brings clear buttons, error line and submit button into line with the text. It runs on each
// change of the name or a date and once at the end of the constructor.
void InitiativeForm::refresh() {
    _startClear->setVisible(!_start->text().trimmed().isEmpty());
    _targetClear->setVisible(!_target->text().trimmed().isEmpty());
    const InitiativeFormCheck check = checkInitiativeForm(_name->text(), dateOf(_start->text()), dateOf(_target->text()));
    _datesError->setVisible(check.datesInvalid);
    // Asks valid() rather than using check, because check alone does not notice text that is no
    // date.
    _submit->setEnabled(valid());
    projects::traceKeyedLater(this, QStringLiteral("initiative-form"));
}

void InitiativeForm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    projects::traceKeyedLater(this, QStringLiteral("initiative-form"));
}

// ---- the link dialog ----

LinkEpicDialog::LinkEpicDialog(ProviderContainer &container, QString orgId, QString initiativeId, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)), _initiativeId(std::move(initiativeId)) {
    setObjectName(QStringLiteral("initiative-link-dialog"));
    const AppLocalizations l = AppLocalizations::of(parent);
    setWindowTitle(l.initiativeLinkEpicTitle());
    resize(480, 420);
    auto *column = new QVBoxLayout(this);
    column->addWidget(titleText(l.initiativeLinkEpicTitle(), this));
    _search = new QLineEdit(this);
    // The note records why this field may lose its text, in contrast to the form's fields, which
    // are kept.
    fieldNeedNotKeep(_search, "a search box: what it looks for is typed again, nothing written is lost");
    _search->setObjectName(QStringLiteral("initiative-link-search"));
    _search->setPlaceholderText(l.initiativeLinkEpicHint());
    column->addWidget(_search);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("initiative-link-list"));
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows here have two short lines each and share one height, so Qt may measure a single row for
    // them all.
    _list->setUniformItemSizes(true);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    column->addWidget(_list, 1);
    _none = bodyText(l.initiativeLinkEpicNone(), this, true);
    _none->setObjectName(QStringLiteral("initiative-link-none"));
    column->addWidget(_none, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(l.commonCancel());
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    connect(_search, &QLineEdit::textChanged, this, [this] { refill(); });
    // One click both chooses and closes. _chosen is stored before accept(), since the opener reads
    // it while the accepted signal runs.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        _chosen = index.data(kIdRole).toString();
        accept();
    });
    _search->setFocus();
    // Shows the empty state at once; load() calls refill() again when the epics have been read.
    refill();
    load();
}

// Reads the candidate epics from the database on the device, not from the server. Without an open
// database for the organisation the list stays empty.
void LinkEpicDialog::load() {
    const std::shared_ptr<local_db::OrgDatabase> db = _container.read(local_db::orgDbProvider(_orgId));
    if (!db) return;
    // Only a weak reference goes along, so a running read does not make the token outlive the
    // dialog.
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
    auto task = [](LinkEpicDialog *self, std::weak_ptr<bool> alive, std::shared_ptr<local_db::OrgDatabase> db,
                   QString orgId) -> QCoro::Task<void> {
        // Collected locally and handed to the dialog only after the check below, as the dialog may
        // be closed while the query runs.
        QList<Candidate> found;
        try {
            // Takes epics that are not deleted, from projects that are not archived, belonging to
            // this organisation or carrying no organisation id. Ordering by number and then id
            // keeps the rows in the same order from one opening to the next.
            auto reading = db->customSelect(
                QStringLiteral("SELECT w.id AS id, w.title AS title, w.number AS number, p.key AS key, w.initiative_id "
                               "AS initiative_id FROM work_items w JOIN projects p ON p.id = w.project_id JOIN "
                               "work_item_types t ON t.id = w.type_id WHERE t.level = 'epic' AND p.archived_at IS NULL "
                               "AND w.deleted_at IS NULL AND (w.org_id = ? OR w.org_id IS NULL) ORDER BY w.number, w.id"),
                local_db::SqlArgs{orgId});
            const auto rows = co_await std::move(reading);
            for (const auto &values : rows.rows) {
                const work::WorkRow row = work::rowMapOf(rows.columns, values);
                // The number can be null. formatWorkKey may then give no key, and the candidate
                // gets an empty one instead of being left out.
                const std::optional<qint64> number = work::rowIntOrNull(row, "number");
                found << Candidate{work::rowString(row, "id"), work::rowStringOrNull(row, "title").value_or(QString()),
                                   work::formatWorkKey(work::rowStringOrNull(row, "key").value_or(QString()), number)
                                       .value_or(QString()),
                                   work::rowStringOrNull(row, "initiative_id").value_or(QString())};
            }
        } catch (...) {
        }
        // Nothing of self may be read before this line: the dialog could have been destroyed
        // during the wait.
        if (alive.expired()) co_return;
        self->_all = found;
        self->refill();
    };
    // The coroutine starts when called and runs on after its handle is dropped. The lambda
    // captures nothing and takes all it needs as parameters, because parameters are kept for the
    // coroutine's lifetime while captures would go with the lambda object.
    auto running = task(this, alive, db, _orgId);
    Q_UNUSED(running);
}

// Filters the candidates already in memory, so typing in the search box reads nothing from the
// database.
void LinkEpicDialog::refill() {
    const AppLocalizations l = AppLocalizations::of(this);
    const QString query = _search->text().trimmed().toLower();
    _model->clear();
    for (const Candidate &c : _all) {
        // Epics already in this initiative are no use here, whatever the search says.
        if (c.initiativeId == _initiativeId) continue;
        // A hit in title or key is enough, and case does not matter: "pay-1" finds an epic with
        // the key PAY-12.
        if (!query.isEmpty() && !c.title.toLower().contains(query) && !c.key.toLower().contains(query)) continue;
        // An epic that belongs to another initiative is still offered, but its second line says
        // that linking moves it.
        const QString second = c.initiativeId.isEmpty() ? c.key : l.initiativeLinkEpicMoves(c.key);
        auto *row = new QStandardItem(isolatedName(c.title) + QLatin1Char('\n') + second);
        row->setData(c.id, kIdRole);
        row->setData(QStringLiteral("initiative-link-epic-") + c.id, kKeyRole);
        _model->appendRow(row);
    }
    // List and message trade places, so exactly one of the two is shown.
    _list->setVisible(_model->rowCount() > 0);
    _none->setVisible(_model->rowCount() == 0);
    // The timer may outlast the dialog by a moment, hence the guarded pointer.
    QPointer<LinkEpicDialog> self(this);
    // After the views' own layout has run.
    QTimer::singleShot(
        100, this,
        [self] {
            if (!self) return;
            projects::traceKeyedLater(self, QStringLiteral("initiative-link"));
            traceListRows(self->_list, QStringLiteral("initiative-link-rows"), kKeyRole, &self->_traced);
        });
}

// ---- the key prefix ----

InitiativePrefixDialog::InitiativePrefixDialog(ProviderContainer &container, QString orgId, QString current,
                                               QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)), _current(std::move(current)) {
    setObjectName(QStringLiteral("initiative-prefix-dialog"));
    const AppLocalizations l = AppLocalizations::of(parent);
    setWindowTitle(l.initiativePrefixTitle());
    setMinimumWidth(420);
    auto *column = new QVBoxLayout(this);
    column->addWidget(titleText(l.initiativePrefixTitle(), this));
    QLabel *body = bodyText(l.initiativePrefixBody(_current), this);
    body->setWordWrap(true);
    column->addWidget(body);
    _field = new projects::ProjectKeyField(container, _orgId, _current, this);
    _field->edit()->setObjectName(QStringLiteral("initiative-prefix-key"));
    // The field starts with the present prefix. This happens before reported is connected, so what
    // it reports while being filled does not reach this dialog.
    _field->edit()->setText(_current);
    column->addWidget(_field);
    _example = bodyText(QString(), this, false, true);
    _example->setObjectName(QStringLiteral("initiative-prefix-example"));
    column->addWidget(_example);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("initiative-prefix-cancel"));
    _rename = buttons->addButton(l.initiativePrefixRename(), QDialogButtonBox::AcceptRole);
    _rename->setObjectName(QStringLiteral("initiative-prefix-save"));
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(_rename, &QPushButton::clicked, this, [this] { save(); });
    // The field checks the key and reports text and state; the dialog keeps the latest pair for
    // refresh() and save().
    connect(_field, &projects::ProjectKeyField::reported, this,
            [this](const QString &text, projects::ProjectKeyState state) {
                _key = text;
                _state = int(state);
                // An error from an earlier save was about the key as it then was, so new input
                // clears it.
                _field->setOutsideError(std::nullopt);
                refresh();
            });
    refresh();
}

// Redraws the example and the button from _key, _state and _busy. With an empty key the example
// falls back to the present prefix: PAY shows PAY-1.
void InitiativePrefixDialog::refresh() {
    const AppLocalizations l = AppLocalizations::of(this);
    const auto state = projects::ProjectKeyState(_state);
    _example->setText(l.initiativePrefixExample((_key.isEmpty() ? _current : _key) + QStringLiteral("-1")));
    // An unknown state, where the check has given no answer, still allows renaming; a refusal then
    // comes back through save() and shows under the field.
    _rename->setEnabled(!_busy && (state == projects::ProjectKeyState::available ||
                                   state == projects::ProjectKeyState::unknown));
}

// Renames the prefix while the dialog stays open, so that an error can be shown beside the key
// that caused it.
void InitiativePrefixDialog::save() {
    // A second call during a running rename would start another one.
    if (_busy) return;
    _busy = true;
    // Called right after _busy is set, to turn the button off before the wait begins.
    refresh();
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` and `c` are read after the wait only once `alive` says the dialog (within the container) lives
    auto task = [](InitiativePrefixDialog *self, std::weak_ptr<bool> alive, ProviderContainer *c, QString orgId,
                   QString key) -> QCoro::Task<void> {
        // The exception is carried out of the catch block, so that success and failure meet the
        // same check that the dialog still lives.
        std::exception_ptr error;
        try {
            const InitiativeActions actions(*c);
            auto renaming = actions.renamePrefix(orgId, key);
            co_await std::move(renaming);
        } catch (...) {
            error = std::current_exception();
        }
        if (alive.expired()) co_return;
        // Must be reset before refresh(), which would otherwise leave the button off after an
        // error.
        self->_busy = false;
        if (error) {
            // The dialog stays; the error sits under the key.
            self->_field->setOutsideError(L10nContext(AppLocalizations::of(self), c).errorText(error));
            self->refresh();
            co_return;
        }
        // Stored before accept(), because accept() emits accepted at once and the list screen
        // reads renamed() in that handler.
        self->_renamed = key;
        self->accept();
    };
    // The key goes in by value, so typing on during the wait changes neither what is renamed nor
    // what is reported as renamed.
    auto running = task(this, alive, &_container, _orgId, _key);
    Q_UNUSED(running);
}

// ---- the list ----

InitiativesScreen::InitiativesScreen(ProviderContainer &container, std::function<void(QString)> go, QWidget *parent)
    : QWidget(parent), _container(container), _go(std::move(go)) {
    // Builds the fixed frame once: header line, menu, empty note and list. What changes later is
    // written into these same widgets by rebuild().
    setObjectName(QStringLiteral("initiatives-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    auto *header = new QHBoxLayout;
    _prefix = bodyText(QString(), this, false, true);
    _prefix->setObjectName(QStringLiteral("initiatives-prefix"));
    setColorRole(_prefix, RolePart::text, ColorRole::onSurfaceVariant);
    header->addWidget(_prefix, 1);
    _new = new QPushButton(l.initiativeListNew(), this);
    _new->setIcon(themedKitIcon(_new, KitGlyph::add, QPalette::ButtonText));
    _new->setObjectName(QStringLiteral("initiatives-new"));
    // The guard wraps the button, so layout and visibility go through the guard and not through
    // _new.
    _newGuard = new NeedsConnection(_new, NeedsConnectionHint::tooltip, this);
    header->addWidget(_newGuard);
    _menu = new QToolButton(this);
    _menu->setObjectName(QStringLiteral("initiatives-menu"));
    _menu->setText(QStringLiteral("⋯"));
    _menu->setToolTip(l.schedulePanelRowMenu());
    _menu->setPopupMode(QToolButton::InstantPopup);
    // The menu belongs to the button and is destroyed with it.
    auto *menu = new QMenu(_menu);
    QAction *archived = menu->addAction(l.initiativeListShowArchived());
    archived->setObjectName(QStringLiteral("initiatives-show-archived"));
    archived->setCheckable(true);
    _prefixItem = menu->addAction(l.initiativeListKeyPrefix());
    _prefixItem->setObjectName(QStringLiteral("initiatives-prefix-rename"));
    connect(_prefixItem, &QAction::triggered, this, [this] { renamePrefix(); });
    _menu->setMenu(menu);
    header->addWidget(_menu);
    column->addLayout(header);
    _empty = bodyText(QString(), this, true);
    _empty->setObjectName(QStringLiteral("initiatives-empty"));
    setColorRole(_empty, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_empty);
    _list = new QListView(this);
    _list->setObjectName(QStringLiteral("initiatives-list"));
    _list->setAccessibleName(l.workChatPickerInitiatives());
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setFrameShape(QFrame::NoFrame);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    _rows = new InitiativeRowDelegate(_list);
    _list->setItemDelegate(_rows);
    // Pointer moves then arrive without a pressed button, for the hover fill the delegate paints.
    _list->setMouseTracking(true);
    column->addWidget(_list, 1);

    connect(_new, &QPushButton::clicked, this, [this] { create(); });
    // The list's provider is keyed by the archived setting, so after the toggle the screen has to
    // subscribe anew through follow().
    connect(archived, &QAction::triggered, this, [this] {
        if (const auto c = _container.read(initiativesShowArchivedProvider)) c->toggle();
        follow();
    });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QString id = index.data(kIdRole).toString();
        // Group headers have no id, so a click on one does nothing.
        if (!id.isEmpty() && _go) _go(Routes::workInitiative(id));
    });
    // The subscriptions come after the widgets because their callbacks use the guard, the list and
    // the model.
    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider, [this](const ConnectivityState &s) { _newGuard->setConnectivity(s); }, true));
    _subs.push_back(container.listen<std::optional<QString>>(
        currentOrgIdProvider,
        [this](const std::optional<QString> &org) {
            _orgId = org;
            follow();
        },
        true));
    // The entries are brought up to date each time the menu opens, so role, connection and the
    // archived setting need no subscription for its sake.
    QObject::connect(menu, &QMenu::aboutToShow, this, [this, archived] {
        const auto c = _container.read(initiativesShowArchivedProvider);
        archived->setChecked(c && c->state());
        // Owners and admins, at any width; online only.
        _prefixItem->setVisible(initiativeAccessOf(_container).canRenamePrefix());
        _prefixItem->setEnabled(_container.read(connectivityProvider) != ConnectivityState::offline);
    });
}

InitiativesScreen::~InitiativesScreen() = default;

// A change of width can switch the rows between one line and two, which takes a rebuild.
void InitiativesScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

// Points the screen at the present organisation and archived setting. The old subscriptions go
// first, then the items they delivered, so that rows of one organisation never stand under
// another. Progress subscriptions are left to followProgress(), which trims them when the new list
// arrives.
void InitiativesScreen::follow() {
    _listSubs.clear();
    _items.clear();
    // Keeps the empty note hidden until the new list has answered.
    _loaded = false;
    if (!_orgId) {
        rebuild();
        return;
    }
    const auto shown = _container.read(initiativesShowArchivedProvider);
    const bool archived = shown && shown->state();
    // The key joins organisation and archived setting, so each combination is a list of its own.
    _listSubs.push_back(followController<work::WorkListController<Initiative>>(
        _container, initiativesProvider(initiativesKey(*_orgId, archived)), this,
        [this](const work::WorkListController<Initiative> &c) {
            _items = c.state();
            _loaded = c.loaded();
            // Runs once _items is replaced, as it takes the wanted ids from there.
            followProgress();
            rebuild();
        }));
    // The controller's value is not used: rebuild() asks for the prefix itself, and this
    // subscription only says when to ask again.
    _listSubs.push_back(followController<work::WorkRecordController<QString>>(
        _container, initiativePrefixProvider(*_orgId), this,
        [this](const work::WorkRecordController<QString> &) { rebuild(); }));
    rebuild();
}

// Matches the progress subscriptions to the items shown. With subscriptions for a and b and a list
// of b and c, a is dropped, b is left running and c is added.
void InitiativesScreen::followProgress() {
    QSet<QString> ids;
    for (const Initiative &i : _items) ids.insert(i.id);
    // erase returns the next entry, so the iterator must not be advanced as well in that branch.
    for (auto it = _progressSubs.begin(); it != _progressSubs.end();)
        it = ids.contains(it->first) ? std::next(it) : _progressSubs.erase(it);
    for (const QString &id : ids) {
        if (_progressSubs.count(id)) continue;
        _progressSubs.emplace(id, followController<InitiativeProgressController>(
                                      _container, initiativeProgressProvider(id), this,
                                      [this, id](const InitiativeProgressController &c) {
                                          // Each rebuild remakes the whole model, so a report that
                                          // changes nothing is dropped. An id without an entry
                                          // reads as no progress, so a first report of no progress
                                          // is dropped too.
                                          if (_progress.value(id) == c.state()) return;
                                          _progress.insert(id, c.state());
                                          rebuild();
                                      }));
    }
}

// Remakes the model from _items, _progress and the prefix. It may run before anything has loaded;
// then both the list and the empty note are hidden.
void InitiativesScreen::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats f = AppFormats::of(this);
    const InitiativeAccess access = initiativeAccessOf(_container);
    const bool isWide = wide(this);
    // Creating needs both an organisation and the right to do so; a missing connection only
    // disables the button, through the guard.
    _newGuard->setVisible(_orgId && access.canCreate());
    const QString prefix = _orgId ? initiativePrefixOf(_container, *_orgId) : kDefaultInitiativePrefix;
    _prefix->setText(l.initiativeListKeysAre(prefix + QStringLiteral("-1")));
    _model->clear();
    // Set before rows are added, so that their heights are asked for in the right layout.
    _rows->setCompact(!isWide);
    if (_loaded && _items.isEmpty()) {
        _empty->setText(access.isGuest() ? l.initiativeListNoneGuest() : l.initiativeListNone());
    }
    // Depends on _loaded, or a list still loading would claim there are no initiatives.
    _empty->setVisible(_loaded && _items.isEmpty());
    _list->setVisible(!_items.isEmpty());
    for (InitiativeStatus status : initiativeGroupOrder()) {
        QList<Initiative> group;
        // One pass over the items per status. The order from the provider is kept within a group.
        for (const Initiative &i : _items) {
            if (i.initiativeStatus() == status) group << i;
        }
        // A status without initiatives gets no header.
        if (group.isEmpty()) continue;
        // The delegate paints from the roles below. The item's own text is what Qt offers to
        // assistive tools, so it repeats status and count.
        auto *header = new QStandardItem(initiativeStatusName(l, status) + QStringLiteral("  ") +
                                         f.number(qint64(group.size())));
        header->setData(QStringLiteral("initiatives-group-") + work::wireName(status), kKeyRole);
        // The presence of this role is what makes the delegate measure and paint the item as a
        // header.
        header->setData(int(status), initiativeRowHeader);
        header->setData(f.number(qint64(group.size())), initiativeRowCount);
        // Keyboard selection passes over headers.
        header->setSelectable(false);
        _model->appendRow(header);
        for (const Initiative &i : group) {
            QString text = i.keyWith(prefix) + QStringLiteral("   ") + work::initiativeName(l, i);
            if (i.targetDate) text += QStringLiteral("   ") + l.initiativeTarget(f.dateShort(localNoon(*i.targetDate)));
            auto *row = new QStandardItem(text);
            row->setData(i.id, kIdRole);
            row->setData(QStringLiteral("initiative-row-") + i.id, kKeyRole);
            row->setData(i.keyWith(prefix), initiativeRowKey);
            row->setData(work::initiativeName(l, i), initiativeRowName);
            // The role is set even if the name comes back empty: the delegate draws an avatar when
            // the role exists, and the id still gives it a colour.
            if (i.ownerId) {
                row->setData(memberName(_container, i.orgId, *i.ownerId), initiativeRowOwner);
                row->setData(*i.ownerId, initiativeRowOwnerId);
            }
            if (i.targetDate) row->setData(l.initiativeTarget(f.dateShort(localNoon(*i.targetDate))), initiativeRowTarget);
            // Both numbers are set or neither, since the delegate reads the total only when done
            // is there.
            if (const std::optional<WorkProgress> progress = _progress.value(i.id)) {
                row->setData(progress->done, initiativeRowDone);
                row->setData(progress->total, initiativeRowTotal);
            }
            row->setData(i.archived(), initiativeRowArchived);
            row->setToolTip(text);
            if (i.archived()) {
                QFont struck = font();
                struck.setStrikeOut(true);
                row->setFont(struck);
            }
            _model->appendRow(row);
        }
    }
    projects::traceKeyedLater(this, QStringLiteral("initiatives"));
    // A later rebuild may come before this timer fires; it then simply reads the newer rows.
    QPointer<InitiativesScreen> self(this);
    // After the views' own layout has run.
    QTimer::singleShot(
        100, this, [self] { if (self) traceListRows(self->_list, QStringLiteral("initiatives-rows"), kKeyRole, &self->_traced); });
}

void InitiativesScreen::renamePrefix() {
    if (!_orgId) return;
    const QString orgId = *_orgId;
    auto *dialog = new InitiativePrefixDialog(_container, orgId, initiativePrefixOf(_container, orgId), this);
    // The dialog destroys itself after closing, so no pointer to it is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close is deferred to the event loop, so the dialog can still be read inside this
    // handler.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        if (const std::optional<QString> key = dialog->renamed())
            showToast(this, AppLocalizations::of(this).initiativePrefixRenamed(*key + QStringLiteral("-1")));
    });
    // open() returns at once, so the outcome is handled in the signal above and not after this
    // line.
    dialog->open();
}

void InitiativesScreen::create() {
    if (!_orgId) return;
    // Copied, because the screen may follow another organisation before the form is accepted.
    const QString orgId = *_orgId;
    auto *form = new InitiativeForm(ownerChoices(_container, orgId), _container.read(currentUserIdProvider),
                                    std::nullopt, this);
    // Typed text is kept under this name. Editing uses the initiative's id instead, so an
    // unfinished new one does not mix with edits.
    keepTypedFields(form, _container, QStringLiteral("initiative.new"));
    form->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<InitiativesScreen> self(this);
    connect(form, &QDialog::accepted, this, [self, form, orgId] {
        if (!self) return;
        // await-safe: `c` is read after the wait only once `self`, a screen within the container, says it lives
        auto task = [](QPointer<InitiativesScreen> self, ProviderContainer *c, QString orgId,
                       InitiativeValues values) -> QCoro::Task<void> {
            // Stays empty when creating fails, which is how the code after the wait tells the two
            // outcomes apart.
            std::optional<Initiative> made;
            std::exception_ptr error;
            try {
                auto creating = InitiativeActions(*c).create(orgId, values);
                made = co_await std::move(creating);
            } catch (...) {
                error = std::current_exception();
            }
            // The initiative may well have been created by now; with the screen gone there is just
            // nowhere to announce it.
            if (!self) co_return;
            const AppLocalizations l = AppLocalizations::of(self);
            if (!made) {
                showToast(self, L10nContext(l, c).errorText(error));
                co_return;
            }
            // The toast's action can be pressed later, so it holds copies of the id and the
            // navigation function and not the screen.
            const QString id = made->id;
            const auto go = self->_go;
            showToast(self, l.initiativeCreated(), ToastAction{l.workCommonOpen(), [go, id] {
                                                      if (go) go(Routes::workInitiative(id));
                                                  }});
        };
        // The values are read now, while the form exists. The task goes on after the form has been
        // deleted.
        auto running = task(self, &self->_container, orgId, form->values());
        Q_UNUSED(running);
    });
    form->open();
}

// ---- one initiative ----

InitiativeScreen::InitiativeScreen(ProviderContainer &container, QString id, std::function<void(QString)> go,
                                   QWidget *parent)
    : QWidget(parent), _container(container), _id(std::move(id)), _go(std::move(go)) {
    // Builds the bar and an empty scroll area; rebuild() fills the rest. The subscriptions at the
    // end deliver the initiative, its epics, its progress and the connection state separately, so
    // the page has to be drawable with some of them still missing.
    setObjectName(QStringLiteral("initiative-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 16);
    auto *bar = new QHBoxLayout;
    // Opened from a message, a link or the list: back leads to the initiatives.
    auto *back = makeBackButton(this, QStringLiteral("initiative-back"), l.commonBack());
    back->setAutoRaise(false);
    back->setIcon(themedKitIcon(back, KitGlyph::back, QPalette::ButtonText));
    connect(back, &QToolButton::clicked, this, [this] {
        if (_go) _go(sectionPath(WorkHubSection::initiatives));
    });
    bar->addWidget(back);
    _title = titleText(l.workChatPickerInitiatives(), this);
    _title->setObjectName(QStringLiteral("initiative-title"));
    // The title shows a key such as PAY-1, whose parts must keep their order in right-to-left
    // languages.
    _title->setLayoutDirection(Qt::LeftToRight);
    bar->addWidget(_title, 1);
    _edit = new QPushButton(l.initiativeEdit(), this);
    _edit->setObjectName(QStringLiteral("initiative-edit"));
    _edit->setToolTip(l.initiativeEdit());
    _editGuard = new NeedsConnection(_edit, NeedsConnectionHint::tooltip, this);
    bar->addWidget(_editGuard);
    _menu = new QToolButton(this);
    _menu->setObjectName(QStringLiteral("initiative-menu"));
    _menu->setText(QStringLiteral("⋯"));
    _menu->setToolTip(l.schedulePanelRowMenu());
    _menu->setPopupMode(QToolButton::InstantPopup);
    // Left empty here, as its entries depend on the initiative and on the user's rights; rebuild()
    // fills it.
    _menu->setMenu(new QMenu(_menu));
    bar->addWidget(_menu);
    column->addLayout(bar);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("initiative-detail"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    _body = new QWidget(scroll);
    _bodyColumn = new QVBoxLayout(_body);
    _bodyColumn->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(_body);
    column->addWidget(scroll, 1);
    connect(_edit, &QPushButton::clicked, this, [this] { edit(); });

    _subs.push_back(container.listen<ConnectivityState>(
        connectivityProvider,
        [this](const ConnectivityState &s) {
            // Remembered so that mentions are loaded again only when the screen goes offline or
            // comes back, not on each report.
            const bool was = _offline;
            _offline = s == ConnectivityState::offline;
            _editGuard->setConnectivity(s);
            if (was != _offline) loadMentions();
            rebuild();
        },
        true));
    _subs.push_back(followController<work::WorkRecordController<Initiative>>(
        container, initiativeProvider(_id), this, [this](const work::WorkRecordController<Initiative> &c) {
            // Worked out before _initiative is overwritten, or the first arrival could not be
            // recognised.
            const bool first = !_initiative && c.state();
            _initiative = c.state();
            _loaded = c.loaded();
            // Mentions, project keys and the prefix wait for this moment because they need the
            // initiative or its organisation, and the screen is opened with an id alone.
            if (first) {
                loadMentions();
                loadProjectKeys(_initiative->orgId);
                _subs.push_back(followController<work::WorkRecordController<QString>>(
                    _container, initiativePrefixProvider(_initiative->orgId), this,
                    [this](const work::WorkRecordController<QString> &) { rebuild(); }));
            }
            rebuild();
        }));
    _subs.push_back(followController<InitiativeEpicsController>(container, initiativeEpicsProvider(_id), this,
                                                                [this](const InitiativeEpicsController &c) {
                                                                    _epics = c.state();
                                                                    // Starts the per-epic subscriptions before drawing.
                                                                    // What they bring later causes further rebuilds.
                                                                    followEpics();
                                                                    rebuild();
                                                                }));
    _subs.push_back(followController<InitiativeProgressController>(
        container, initiativeProgressProvider(_id), this, [this](const InitiativeProgressController &c) {
            // Equal progress is ignored, since a rebuild replaces all the widgets in the body.
            if (c.state() == _progress) return;
            _progress = c.state();
            rebuild();
        }));
}

InitiativeScreen::~InitiativeScreen() = default;

// Keeps three kinds of subscription, told apart by a prefix: p: for a project's types and
// statuses, c: for its channel, e: for an epic's progress. Epics of one project share the first
// two, so two epics in one project need four subscriptions.
void InitiativeScreen::followEpics() {
    QSet<QString> wanted;
    for (const work::WorkItemSummary &e : _epics) {
        wanted.insert(QStringLiteral("p:") + e.projectId);
        wanted.insert(QStringLiteral("c:") + e.projectId);
        wanted.insert(QStringLiteral("e:") + e.id);
    }
    // Drops what no epic needs any more. Values already received stay in their tables and are used
    // again if the epic returns.
    for (auto it = _epicSubs.begin(); it != _epicSubs.end();) it = wanted.contains(it->first) ? std::next(it) : _epicSubs.erase(it);
    for (const QString &key : wanted) {
        if (_epicSubs.count(key)) continue;
        // The prefix is two characters long; the rest is the project's or epic's id.
        const QString id = key.mid(2);
        if (key.startsWith(QLatin1String("p:"))) {
            _epicSubs.emplace(key, followController<work::WorkProjectConfigController>(
                                       _container, work::workProjectConfigProvider(id), this,
                                       [this, id](const work::WorkProjectConfigController &c) {
                                           // A missing configuration does not wipe out the last
                                           // one received, so icons and status names stay on the
                                           // page.
                                           if (c.state()) _epicConfigs.insert(id, *c.state());
                                           rebuild();
                                       }));
        } else if (key.startsWith(QLatin1String("c:"))) {
            _epicSubs.emplace(key, followController<work::WorkProjectController>(
                                       _container, work::workProjectProvider(id), this,
                                       [this, id](const work::WorkProjectController &c) {
                                           // Of the project only the channel matters here, so
                                           // other changes to it cause no rebuild.
                                           if (!c.state() || _epicChannels.value(id) == c.state()->channelId) return;
                                           _epicChannels.insert(id, c.state()->channelId);
                                           rebuild();
                                       }));
        } else {
            _epicSubs.emplace(key, followController<EpicProgressController>(
                                       _container, epicProgressProvider(id), this, [this, id](const EpicProgressController &c) {
                                           // The contains test makes sure a first report is
                                           // recorded even if it says there is no progress,
                                           // because value() gives the same for an unknown id.
                                           if (_epicProgress.contains(id) && _epicProgress.value(id) == c.state()) return;
                                           _epicProgress.insert(id, c.state());
                                           rebuild();
                                       }));
        }
    }
}

// Remembers on the list itself where the mouse went down, since the clicked signal brings only an
// index. The position is in viewport coordinates, like the rectangle it is later compared with.
// The event is not swallowed, so the list still handles the press.
bool InitiativeScreen::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (auto *viewport = qobject_cast<QWidget *>(watched); viewport && viewport->parentWidget())
            viewport->parentWidget()->setProperty("pressedAt", static_cast<QMouseEvent *>(event)->position().toPoint());
    }
    return QWidget::eventFilter(watched, event);
}

void InitiativeScreen::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A kept screen shown again (from a message's card, say) tells where its controls are.
    projects::traceKeyedLater(this, QStringLiteral("initiative"));
}

void InitiativeScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { rebuild(); });
}

// Fetches the keys of the projects on this device. Until they arrive rebuild() groups the epics by
// project id, and without a database it stays that way.
void InitiativeScreen::loadProjectKeys(const QString &orgId) {
    const std::shared_ptr<local_db::OrgDatabase> db = _container.read(local_db::orgDbProvider(orgId));
    if (!db) return;
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
    auto task = [](InitiativeScreen *self, std::weak_ptr<bool> alive,
                   std::shared_ptr<local_db::OrgDatabase> db) -> QCoro::Task<void> {
        auto reading = projectKeysOnDevice(db);
        const QHash<QString, QString> keys = co_await std::move(reading);
        // The screen may have been left during the wait, and self must not be touched then.
        if (alive.expired()) co_return;
        self->_projectKeys = keys;
        self->rebuild();
    };
    auto running = task(this, alive, db);
    Q_UNUSED(running);
}

// Sets _mentionsText, which holds either a state word (offline, loading, none, failed) or finished
// HTML. The HTML starts with a paragraph tag and so cannot be taken for a word. The calling code
// has to rebuild() afterwards to show offline or loading; only the end of the task does so itself.
void InitiativeScreen::loadMentions() {
    const AppLocalizations l = AppLocalizations::of(this);
    // The connection can be reported before the initiative has arrived. Loading then starts with
    // its first arrival instead.
    if (!_initiative) return;
    if (_offline) {
        _mentionsText = QStringLiteral("offline");
        return;
    }
    _mentionsText = QStringLiteral("loading");
    std::shared_ptr<work::WorkRemote> remote = _container.read(work::workRemoteProvider);
    if (!remote) return;
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
    auto task = [](InitiativeScreen *self, std::weak_ptr<bool> alive, std::shared_ptr<work::WorkRemote> remote,
                   QString id) -> QCoro::Task<void> {
        QString html;
        bool failed = false;
        bool none = false;
        // Stays empty on failure, so the HTML below is built only from a real answer.
        std::optional<work::WorkBacklinks> links;
        try {
            auto reading = remote->initiativeBacklinks(id);
            links = co_await std::move(reading);
        } catch (...) {
            failed = true;
        }
        // Checked after success and failure alike, ahead of the first use of self.
        if (alive.expired()) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        if (links) {
            none = links->isEmpty();
            const auto list = self->_container.read(conversations::conversationListProvider);
            const conversations::ConversationListPtr current = list ? list->current() : nullptr;
            // The initiative was there when loading began but may be gone after the wait.
            const QString orgId = self->_initiative ? self->_initiative->orgId : QString();
            for (const work::WorkMessageBacklink &m : links->messages) {
                // A conversation that is not in the user's list gives a null here, and its name is
                // left empty.
                const conversations::ConversationSummary *c = current ? current->byId(m.conversationId) : nullptr;
                const QString channel = c ? c->conversation.name.value_or(QString()) : QString();
                // A message without a sender and a sender whose name is not found both end up as
                // the unknown member below.
                QString author = m.senderId ? memberName(self->_container, orgId, *m.senderId) : QString();
                if (author.isEmpty()) author = l.conversationsUnknownMember();
                // The link holds kind, conversation and message, parted by colons, and rebuild()
                // splits it again when it is followed. The label is escaped as a whole after names
                // and date are filled in. createdAt is divided by 1000 to get the milliseconds Qt
                // expects.
                html += QStringLiteral("<p><a href=\"m:%1:%2\">")
                            .arg(m.conversationId.toHtmlEscaped(), m.messageId.toHtmlEscaped()) +
                        l.initiativeMentionedMessage(isolatedName(author), isolatedName(channel),
                                                     QDateTime::fromMSecsSinceEpoch(m.createdAt / 1000)
                                                         .toLocalTime()
                                                         .toString(QStringLiteral("MMM d")))
                            .toHtmlEscaped() +
                        QStringLiteral("</a><br>") + markedSnippetHtml(m.snippet) + QStringLiteral("</p>");
            }
            // Pages follow the messages, with a shorter link of two parts: p and the page id.
            for (const work::WorkPageBacklink &p : links->pages) {
                const conversations::ConversationSummary *c = current ? current->byId(p.conversationId) : nullptr;
                const QString channel = c ? c->conversation.name.value_or(QString()) : QString();
                html += QStringLiteral("<p><a href=\"p:%1\">").arg(p.pageId.toHtmlEscaped()) +
                        l.initiativeMentionedPage(isolatedName(channel)).toHtmlEscaped() + QStringLiteral("</a><br>") +
                        isolatedName(p.title).toHtmlEscaped() + QStringLiteral("</p>");
            }
        }
        // Failure comes first, because none is also false and the HTML empty after an error.
        self->_mentionsText = failed ? QStringLiteral("failed") : none ? QStringLiteral("none") : html;
        self->rebuild();
    };
    auto running = task(this, alive, remote, _id);
    Q_UNUSED(running);
}

// Throws away the body's widgets and builds them anew from the members. Everything in _body is
// therefore short-lived: no pointer to it may be kept across a rebuild, and state that must last
// belongs in a member.
void InitiativeScreen::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats f = AppFormats::of(this);
    const InitiativeAccess access = initiativeAccessOf(_container);
    const bool isWide = wide(this);
    // A narrow window lays the page out in one column; it edits as a wide one does.
    const bool mayEdit = _initiative && access.canEdit(*_initiative);
    // Linking and unlinking are for staff and stop once the initiative is archived.
    const bool mayLink = _initiative && access.isStaff() && !_initiative->archived();
    _editGuard->setVisible(mayEdit);
    _menu->setVisible(_initiative.has_value());
    QLayoutItem *child;
    while ((child = _bodyColumn->takeAt(0)) != nullptr) delete child;
    // Out of the tree at once, so lookups by key never find the last build's controls.
    for (QWidget *w : _body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(nullptr);
        // Deleted later and not at once, since the rebuild may have been started by one of these
        // widgets: the retry button's click handler calls it.
        w->deleteLater();
    }
    // The label it pointed to has just been given up for deletion.
    _mentions = nullptr;
    if (!_initiative) {
        _title->setText(l.workChatPickerInitiatives());
        // Loaded without a result means not found. Before that a spinner stands in, so a slow
        // start does not look like a missing initiative.
        if (_loaded) {
            QLabel *none = bodyText(l.initiativeNotFound(), _body, true);
            none->setObjectName(QStringLiteral("initiative-not-found"));
            _bodyColumn->addWidget(none);
        } else {
            _bodyColumn->addWidget(new ProgressRing(32, 3, _body), 0, Qt::AlignHCenter);
        }
        _bodyColumn->addStretch(1);
        return;
    }
    // A copy, so that the handlers below act on the initiative as it was drawn.
    const Initiative i = *_initiative;
    const QString prefix = initiativePrefixOf(_container, i.orgId);
    const QString key = i.keyWith(prefix);
    _title->setText(key);

    QMenu *menu = _menu->menu();
    // Clearing also deletes the previous build's actions, along with their connections.
    menu->clear();
    QAction *copy = menu->addAction(l.workCommonCopyKey());
    copy->setObjectName(QStringLiteral("initiative-copy-key"));
    connect(copy, &QAction::triggered, this, [this, key] {
        QGuiApplication::clipboard()->setText(key);
        showToast(this, AppLocalizations::of(this).workCommonKeyCopied(key));
    });
    // Copying the key is open to whoever sees the page, archiving only to those who may edit.
    if (mayEdit) {
        QAction *archive = menu->addAction(i.archived() ? l.initiativeRestore() : l.initiativeArchive());
        archive->setObjectName(QStringLiteral("initiative-archive"));
        archive->setEnabled(!_offline);
        // Fixed while drawing, so the action does what its label said even if the initiative
        // changes before it is chosen.
        const bool archiving = !i.archived();
        connect(archive, &QAction::triggered, this, [this, i, archiving] {
            // The time is taken when the entry is chosen, from the app's clock if there is one,
            // and passed on in UTC.
            const NowFn clock = _container.read(clockProvider);
            const QDateTime now = (clock ? clock() : QDateTime::currentDateTimeUtc()).toUTC();
            ProviderContainer *c = &_container;
            // The action captures the container and copies, not the screen, because it may still
            // be running after the screen has closed.
            run([c, i, archiving, now] { return InitiativeActions(*c).archive(i, archiving, now); },
                archiving ? AppLocalizations::of(this).initiativeArchived() : AppLocalizations::of(this).initiativeRestored());
        });
    }

    QLabel *name =
        titleText(memberLine(i.name, AppLocalizations::of(this).initiativeUntitled(), kLongestShownColumns), _body, 22);
    name->setObjectName(QStringLiteral("initiative-name"));
    name->setWordWrap(true);
    _bodyColumn->addWidget(name);
    // Facts: the status chip, "Archived", the owner with their avatar, the dates.
    auto *facts = new QWidget(_body);
    facts->setObjectName(QStringLiteral("initiative-facts"));
    auto *factRow = new QHBoxLayout(facts);
    factRow->setContentsMargins(0, 0, 0, 0);
    factRow->setSpacing(8);
    auto *chip = new InitiativeStatusChip(i.initiativeStatus(), facts);
    chip->setObjectName(QStringLiteral("initiative-status"));
    factRow->addWidget(chip);
    if (i.archived()) {
        QLabel *archived = bodyText(l.workHubProjectsArchived(), facts);
        archived->setObjectName(QStringLiteral("initiative-archived"));
        setColorRole(archived, RolePart::text, ColorRole::onSurfaceVariant);
        factRow->addWidget(archived);
    }
    if (i.ownerId) {
        const QString owner = memberName(_container, i.orgId, *i.ownerId);
        // The avatar needs some text, so an owner whose name is not known gets a question mark.
        // The colour comes from the id.
        auto *avatar = new InitialsAvatar(owner.isEmpty() ? QStringLiteral("?") : owner, 11, facts);
        avatar->setColorKey(*i.ownerId);
        avatar->setObjectName(QStringLiteral("initiative-owner-avatar"));
        factRow->addWidget(avatar);
        QLabel *ownerLine = bodyText(l.initiativeOwner(owner), facts);
        ownerLine->setObjectName(QStringLiteral("initiative-owner"));
        factRow->addWidget(ownerLine);
    }
    QLabel *dates = bodyText(datesText(f, i), facts, false, true);
    dates->setObjectName(QStringLiteral("initiative-dates"));
    dates->setWordWrap(false);
    factRow->addWidget(dates);
    factRow->addStretch(1);
    _bodyColumn->addWidget(facts);
    // Added even without progress: the bar hides itself then.
    auto *bar = new WorkProgressBar(_progress, 320, _body);
    bar->setObjectName(QStringLiteral("initiative-progress"));
    _bodyColumn->addWidget(bar);
    // A limited initiative shows no description, and one made up of blanks counts as none.
    if (!i.limited && i.description && !i.description->trimmed().isEmpty()) {
        // A member's text: the chat's own markdown, never Qt's (no HTML, no picture from disk).
        auto *description = new BodyTextView(*i.description, false, {}, _body);
        description->setObjectName(QStringLiteral("initiative-description"));
        _bodyColumn->addWidget(description);
    }

    auto *epicsHead = new QHBoxLayout;
    QLabel *epicsTitle = titleText(l.initiativeEpics(int(_epics.size())), _body, 16);
    epicsTitle->setObjectName(QStringLiteral("initiative-epics"));
    epicsHead->addWidget(epicsTitle, 1);
    if (mayLink) {
        auto *link = new QPushButton(l.initiativeLinkEpic(), _body);
        link->setObjectName(QStringLiteral("initiative-link-epic"));
        auto *guard = new NeedsConnection(link, NeedsConnectionHint::tooltip, _body);
        // The guard is new with each rebuild and has to be told the connection state again.
        guard->setConnectivity(_offline ? ConnectivityState::offline : ConnectivityState::online);
        connect(link, &QPushButton::clicked, this, [this] { linkEpic(); });
        epicsHead->addWidget(guard);
    }
    _bodyColumn->addLayout(epicsHead);
    if (_epics.isEmpty()) {
        QLabel *none = bodyText(l.initiativeNoEpics(), _body);
        none->setObjectName(QStringLiteral("initiative-no-epics"));
        _bodyColumn->addWidget(none);
    } else {
        // Grouped by project key; the list is one painted view.
        const QHash<QString, QString> &keyOf = _projectKeys;
        auto *list = new QListView(_body);
        list->setObjectName(QStringLiteral("initiative-epic-list"));
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setFrameShape(QFrame::NoFrame);
        list->setMouseTracking(true);
        auto *rows = new EpicRowDelegate(list);
        // Given the same mayLink as the click handler below, so the button is active only where it
        // is drawn.
        rows->setActions(isWide, mayLink, _offline);
        list->setItemDelegate(rows);
        auto *model = new QStandardItemModel(list);
        QList<work::WorkItemSummary> sorted = _epics;
        // Epics of one project must end up side by side, as a heading is added wherever the
        // project changes. Projects without a known key sort by id. The sort is stable, so epics
        // keep their order within a project.
        std::stable_sort(sorted.begin(), sorted.end(), [&keyOf](const auto &a, const auto &b) {
            return keyOf.value(a.projectId, a.projectId) < keyOf.value(b.projectId, b.projectId);
        });
        const auto conversations = _container.read(conversations::conversationListProvider);
        const conversations::ConversationListPtr channels = conversations ? conversations->current() : nullptr;
        QHash<QString, EpicRowLook> looks;
        QString lastProject;
        // Adds up the row heights to size the list; the numbers must match
        // EpicRowDelegate::sizeHint.
        int height = 0;
        for (const work::WorkItemSummary &e : sorted) {
            const QString projectKey = keyOf.value(e.projectId);
            const auto config = _epicConfigs.constFind(e.projectId);
            if (lastProject != e.projectId) {
                lastProject = e.projectId;
                QString heading = projectKey;
                // Channel and conversation list arrive on their own, so until both are there the
                // heading is the project key alone.
                if (_epicChannels.contains(e.projectId) && channels) {
                    const conversations::ConversationSummary *c = channels->byId(_epicChannels.value(e.projectId));
                    if (c && c->conversation.name) heading += QStringLiteral(" · #") + isolatedName(*c->conversation.name);
                }
                auto *item = new QStandardItem(heading);
                // This role makes the delegate paint a heading. The item gets no id, so a click on
                // it is ignored.
                item->setData(heading, epicRowHeading);
                item->setSelectable(false);
                model->appendRow(item);
                height += 32;
            }
            const QString itemKey = work::formatWorkKey(projectKey, e.number).value_or(QString());
            auto *row = new QStandardItem(itemKey + QStringLiteral("   ") +
                                          isolatedName(e.title, AppLocalizations::of(this).workItemUntitled()));
            row->setData(e.id, kIdRole);
            row->setData(QStringLiteral("initiative-epic-") + e.id, kKeyRole);
            // The delegate looks up the epic's type, status and progress under this id.
            row->setData(e.id, epicRowId);
            row->setData(itemKey, epicRowKey);
            row->setData(shownText(e.title, AppLocalizations::of(this).workItemUntitled(), kLongestShownColumns).line(),
                         epicRowTitle);
            row->setToolTip(isolatedName(e.title, AppLocalizations::of(this).workItemUntitled()));
            model->appendRow(row);
            height += isWide ? 40 : 52;
            EpicRowLook look;
            const work::WorkflowStatus *status = nullptr;
            // The configuration may not have arrived. The row then has no type icon, and its
            // status shows the name of the general category.
            if (config != _epicConfigs.constEnd()) {
                for (const work::WorkItemType &t : config->types)
                    if (t.id == e.typeId) look.type = t;
                for (const work::WorkflowStatus &st : config->statuses)
                    if (st.id == e.statusId) status = &st;
            }
            look.statusName = status ? work::workStatusName(l, *status) : work::workCategoryName(l, e.statusCategory);
            look.statusColor = work::workStatusColor(status, e.statusCategory);
            look.progress = _epicProgress.value(e.id);
            looks.insert(e.id, look);
        }
        rows->setLooks(std::move(looks));
        // Attached after the looks are set, so the first painting already has them.
        list->setModel(model);
        // One heading and three epics on a wide window make 32 + 3 * 40 = 152, plus 8 is 160.
        // Beyond 480 the list scrolls within itself.
        list->setMinimumHeight(std::min(480, height + 8));
        connect(list, &QListView::clicked, this, [this, list, rows, mayLink](const QModelIndex &index) {
            const QString id = index.data(kIdRole).toString();
            if (id.isEmpty()) return;
            // Where the press was, not where the pointer is now: a reader's press leaves it anywhere.
            const QPoint pressed = list->property("pressedAt").toPoint();
            // Uses the delegate's own geometry and the row's full rectangle, so the sensitive area
            // is exactly the painted one.
            const QRect unlink = rows->unlinkRect(list->visualRect(index));
            if (mayLink && unlink.contains(pressed)) {
                // Unlinking needs a connection; offline the button is drawn disabled and does nothing.
                if (_offline) return;
                ProviderContainer *c = &_container;
                // Linking to no initiative is how an epic is unlinked. The call goes through
                // run(), which reports the outcome.
                run([c, id] { return InitiativeActions(*c).linkEpic(id, std::nullopt); },
                    AppLocalizations::of(this).initiativeEpicUnlinked());
                return;
            }
            // A click elsewhere in the row opens the epic.
            if (const auto opener = _container.read(work::itemOpenerProvider)) opener->open(list, id);
        });
        // Mouse events of an item view go to its viewport, so that is where the filter has to sit.
        list->viewport()->installEventFilter(this);
        _bodyColumn->addWidget(list);
    }

    QLabel *mentionsTitle = titleText(l.initiativeMentionedIn(), _body, 16);
    mentionsTitle->setObjectName(QStringLiteral("initiative-mentions"));
    _bodyColumn->addWidget(mentionsTitle);
    // Empty text means loading has not started, which looks the same to the user as loading.
    if (_mentionsText == QLatin1String("loading") || _mentionsText.isEmpty()) {
        _bodyColumn->addWidget(new ProgressRing(24, 2, _body), 0, Qt::AlignLeft);
    } else if (_mentionsText == QLatin1String("offline")) {
        QLabel *off = bodyText(l.initiativeMentionedOffline(), _body);
        off->setObjectName(QStringLiteral("initiative-mentions-offline"));
        _bodyColumn->addWidget(off);
    } else if (_mentionsText == QLatin1String("none")) {
        QLabel *none = bodyText(l.initiativeMentionedNone(), _body);
        none->setObjectName(QStringLiteral("initiative-mentions-none"));
        _bodyColumn->addWidget(none);
    } else if (_mentionsText == QLatin1String("failed")) {
        auto *retry = new QPushButton(l.commonTryAgain(), _body);
        retry->setObjectName(QStringLiteral("initiative-mentions-retry"));
        // loadMentions() sets the state to loading, and the rebuild then swaps this button for the
        // spinner.
        connect(retry, &QPushButton::clicked, this, [this] {
            loadMentions();
            rebuild();
        });
        _bodyColumn->addWidget(retry, 0, Qt::AlignLeft);
    } else {
        _mentions = new QLabel(_body);
        _mentions->setObjectName(QStringLiteral("initiative-mentions-list"));
        // The text was put together and escaped in loadMentions(); plain text from elsewhere must
        // not be set here.
        _mentions->setTextFormat(Qt::RichText);
        _mentions->setWordWrap(true);
        _mentions->setText(_mentionsText);
        connect(_mentions, &QLabel::linkActivated, this, [this](const QString &link) {
            if (!_go) return;
            // Expects the two link forms made in loadMentions(): m with conversation and message,
            // or p with a page. A link of some other shape does nothing.
            const QStringList parts = link.split(QLatin1Char(':'));
            if (parts.size() == 3 && parts[0] == QLatin1String("m"))
                _go(Routes::conversation(parts[1], Routes::ChatOptions{parts[2], std::nullopt}));
            else if (parts.size() == 2 && parts[0] == QLatin1String("p"))
                _go(Routes::page(parts[1]));
        });
        _bodyColumn->addWidget(_mentions);
    }
    _bodyColumn->addStretch(1);
    projects::traceKeyedLater(this, QStringLiteral("initiative"));
    if (projects::projectsTraceOn() && mayEdit) {
        // What the edit control tells the user (its wrapper's hint while offline).
        projects::traceKeysNow(QStringLiteral("initiative-edit-hint"),
                               QJsonObject{{QStringLiteral("initiative-edit"),
                                            QJsonArray{0, 0, 0, 0, !_editGuard->isOffline(), _editGuard->toolTip()}}});
    }
}

// Runs one action and shows a toast: the given text on success, the error's text otherwise.
// Closing the screen does not stop the action, it only drops the toast.
void InitiativeScreen::run(std::function<QCoro::Task<void>()> action, QString done) {
    std::weak_ptr<bool> alive = _alive;
    // await-safe: `self` is read after the wait only once `alive`, its token, says it lives
    auto task = [](InitiativeScreen *self, std::weak_ptr<bool> alive, std::function<QCoro::Task<void>()> action,
                   QString done) -> QCoro::Task<void> {
        std::exception_ptr error;
        try {
            // The function object is a parameter of the coroutine, so the values it captured last
            // as long as the action that uses them.
            auto running = action();
            co_await std::move(running);
        } catch (...) {
            error = std::current_exception();
        }
        // Needed before the toast, which is placed on the screen and takes its language from it.
        if (alive.expired()) co_return;
        const AppLocalizations l = AppLocalizations::of(self);
        showToast(self, error ? L10nContext(l, &self->_container).errorText(error) : done);
    };
    auto running = task(this, alive, std::move(action), std::move(done));
    Q_UNUSED(running);
}

void InitiativeScreen::edit() {
    if (!_initiative) return;
    // The copy made when the form opens is also the one handed to update(), even if a newer state
    // of the initiative arrives while the user is typing.
    const Initiative i = *_initiative;
    auto *form = new InitiativeForm(ownerChoices(_container, i.orgId), _container.read(currentUserIdProvider), i, this);
    // The id in the name keeps unfinished edits of different initiatives apart.
    keepTypedFields(form, _container, QStringLiteral("initiative.") + i.id);
    form->setAttribute(Qt::WA_DeleteOnClose);
    connect(form, &QDialog::accepted, this, [this, form, i] {
        ProviderContainer *c = &_container;
        // Read here because the form deletes itself after closing, while the update may take
        // longer.
        const InitiativeValues values = form->values();
        run([c, i, values] { return InitiativeActions(*c).update(i, values); },
            AppLocalizations::of(this).initiativeSaved());
    });
    form->open();
}

void InitiativeScreen::linkEpic() {
    if (!_initiative) return;
    auto *dialog = new LinkEpicDialog(_container, _initiative->orgId, _id, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        const std::optional<QString> epic = dialog->chosen();
        // Without a chosen epic there is nothing to link.
        if (!epic) return;
        ProviderContainer *c = &_container;
        // Both ids are copied into the action, which may go on after dialog and screen are gone.
        const QString id = _id;
        const QString epicId = *epic;
        run([c, epicId, id] { return InitiativeActions(*c).linkEpic(epicId, id); },
            AppLocalizations::of(this).initiativeEpicLinked());
    });
    dialog->open();
}

}  // namespace vantery::work_hub
