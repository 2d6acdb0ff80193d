/*
 * Builds the form that creates a work item, the inputs for its custom fields, the date picker and
 * the dialog around it. The user's choices are written to the form's members, and rebuildFields()
 * makes the controls between type and description again from those members and from the project
 * and configuration that follow() listens to. Title and description live in widgets of their own
 * and survive such rebuilds. submit() checks the entries, hands a draft to the repository and ends
 * in the created signal or an error text. showWorkCreate() turns the closing of the dialog into
 * the caller's done callback.
 */
#include "vantery/features/work_item/presentation/work_create_form.h"

#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtCore/QTimeZone>
#include <QtGui/QScreen>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <qcoro/qcorotask.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>

#include "vantery/core/clock/app_clock.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/edits/kept_fields.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/widgets/dialog_kit.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/features/apps/application/app_directory_providers.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work/presentation/work_pickers.h"
#include "vantery/features/work_item/application/item_fields.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/work_item/presentation/agent_capability_chooser.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

QDate qdate(const WorkDate &d) { return QDate(d.year, d.month, d.day); }

QString dateText(QWidget *context, const WorkDate &d) {
    // A day has no time, so noon UTC stands in: a zone shift of less than twelve hours either way
    // still formats as the same day.
    return AppFormats::of(context).date(QDateTime(qdate(d), QTime(12, 0), QTimeZone::utc()));
}

QLabel *caption(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPixelSize(12);
    label->setFont(f);
    return label;
}

QComboBox *combo(const QString &key, QWidget *parent) {
    auto *c = new QComboBox(parent);
    c->setObjectName(key);
    // The width follows a minimum length instead of the longest entry, so a long member or sprint
    // name does not widen the form.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    return c;
}

// A value that is not among the items selects the first entry, which in most lists here is "none".
// Callers therefore add that entry before the others.
void selectData(QComboBox *c, const QVariant &value) {
    const int i = c->findData(value);
    c->setCurrentIndex(i >= 0 ? i : 0);
}

QString currentText(const std::optional<QString> &v) { return v.value_or(QString()); }

}  // namespace

namespace {
// The day a date picker opens on: the current one, else today.
QDate pickerDay(QWidget *context, const std::optional<WorkDate> &current) {
    if (current) return qdate(*current);
    // The clock found for the context may be empty, so it is tested before it is called; the
    // machine's own date is the fallback.
    return AppClock::of(context) ? AppClock::of(context)().date() : QDate::currentDate();
}
}  // namespace

// Picks the range from the day the calendar opens on: five years back and ten ahead, each bound on
// 1 January. With 10 March 2025 selected the calendar runs from 1 January 2020 to 1 January 2035.
void pickWorkDate(QWidget *context, std::optional<WorkDate> current, std::function<void(WorkDate)> picked) {
    const QDate selected = pickerDay(context, current);
    pickWorkDate(context, current, std::move(picked), QDate(selected.year() - 5, 1, 1), QDate(selected.year() + 10, 1, 1));
}

// Returns before a day is chosen; `picked` runs later, and only if the dialog is accepted. The
// dialog belongs to the context's window, not to the context itself, so it can outlive an input
// that a rebuild throws away. Callbacks must check that what they write to still exists.
void pickWorkDate(QWidget *context, std::optional<WorkDate> current, std::function<void(WorkDate)> picked, QDate first,
                  QDate last) {
    const QDate selected = pickerDay(context, current);
    auto *dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QStringLiteral("work-date-picker"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *column = new QVBoxLayout(dialog);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setDateRange(first, last);
    // A day outside first and last is moved by the calendar to the nearer bound, so the selection
    // shown can differ from `current`.
    calendar->setSelectedDate(selected);
    column->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("work-create-date-done"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("work-create-date-cancel"));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // A double click or Enter on a day counts as OK.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    QObject::connect(dialog, &QDialog::accepted, dialog, [calendar, picked] {
        const QDate d = calendar->selectedDate();
        picked(WorkDate{d.year(), d.month(), d.day()});
    });
    dialog->open();
    traceItemKeysLater(dialog, QStringLiteral("work-date-picker"));
}

// --- custom field inputs ----------------------------------------------------------------------

QString WorkCustomFieldInput::labelOf(const CustomFieldDef &field) {
    // The star tells the user that creation is refused without this field; submit() does the
    // refusing.
    return field.requiredOnCreate ? isolatedName(field.name) + QStringLiteral(" *") : field.name;
}

// Text that does not parse gives a null value, which setCustomValue() takes as "no value". An
// unreadable number is thus left out, not stored as text.
Json WorkCustomFieldInput::numberValue(const QString &text, const QString &localeName) {
    const std::optional<double> v = parseItemNumber(text, localeName);
    return v ? Json(*v) : Json();
}

// Builds the control for one field's kind, showing `value` as it is now. There is no setter: to
// show another value the owner makes a new input. Each change goes out through `changed`, where
// null means that the field has no value.
WorkCustomFieldInput::WorkCustomFieldInput(const CustomFieldDef &field, const Json &value,
                                           const QList<MemberProfile> &members, std::function<void(Json)> changed,
                                           WorkDatePicker pick, QWidget *parent)
    : QWidget(parent) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    // submit() uses the same prefix and the field's id to find the control of a missing field, so
    // a change here must be made there too.
    const QString key = QStringLiteral("work-create-cf-") + field.id;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const QString label = labelOf(field);
    switch (field.kind) {
    case CustomFieldKind::text:
    case CustomFieldKind::url:
    case CustomFieldKind::number: {
        column->addWidget(caption(label, this));
        auto *edit = new QLineEdit(this);
        fieldNeedNotKeep(edit,
                         "kept by keepTypedFields of the form it sits in (WorkCreateForm, showCreateItemFromMessage)");
        edit->setObjectName(key);
        edit->setAccessibleName(label);
        if (value.is_number()) edit->setText(AppFormats::of(this).decimal(value.get<double>(), 6));
        else if (value.is_string()) edit->setText(toQString(value));
        const bool number = field.kind == CustomFieldKind::number;
        // The number shown and the number typed go through the same formats: decimal() writes the
        // text and this locale name is given to the parser that reads it back.
        const QString localeName = AppFormats::of(this).localeDataName();
        // textEdited comes from the user's typing and not from setText(), so filling in the
        // starting value reports no change.
        connect(edit, &QLineEdit::textEdited, this, [changed, number, localeName](const QString &text) {
            if (number) return changed(numberValue(text, localeName));
            // Spaces alone count as no value, so they cannot fill a required text field.
            const QString t = text.trimmed();
            changed(t.isEmpty() ? Json() : fromQString(t));
        });
        column->addWidget(edit);
        break;
    }
    case CustomFieldKind::date: {
        column->addWidget(caption(label, this));
        auto *row = new QHBoxLayout;
        auto *button = new QPushButton(this);
        button->setObjectName(key);
        // A value that is not a string, or a string that is no date, shows as "none" and gets no
        // clear button.
        const std::optional<WorkDate> day = value.is_string() ? WorkDate::tryParse(toQString(value)) : std::nullopt;
        button->setText(day ? dateText(this, *day) : l.projectSettingsNone());
        row->addWidget(button, 1);
        if (day) {
            auto *clear = new QToolButton(this);
            clear->setObjectName(key + QStringLiteral("-clear"));
            clear->setText(QStringLiteral("\u2715"));
            clear->setToolTip(l.workCreateClearDate());
            connect(clear, &QToolButton::clicked, this, [changed] { changed(Json()); });
            row->addWidget(clear);
        }
        QPointer<QWidget> self(this);
        connect(button, &QPushButton::clicked, this, [self, day, pick, changed] {
            // The picker opens on the day known when this input was built. The picked day is
            // reported as the same string form that tryParse() reads above.
            if (self) pick(self, day, [changed](WorkDate d) { changed(fromQString(d.toJson())); });
        });
        column->addLayout(row);
        break;
    }
    case CustomFieldKind::singleSelect:
    case CustomFieldKind::member: {
        column->addWidget(caption(label, this));
        auto *c = combo(key, this);
        c->setAccessibleName(label);
        // "None" carries an empty id, which the handler below turns into null. It stands first so
        // that selectData() falls back to it when the stored option or member is no longer
        // offered.
        c->addItem(l.projectSettingsNone(), QString());
        if (field.kind == CustomFieldKind::singleSelect)
            for (const CustomFieldOption &o : field.options) c->addItem(o.label, o.id);
        else
            for (const MemberProfile &m : members) c->addItem(isolatedName(m.displayName), m.userId);
        selectData(c, value.is_string() ? toQString(value) : QString());
        // activated is sent for a choice by the user, not for an index set in code.
        connect(c, &QComboBox::activated, this, [c, changed](int i) {
            const QString id = c->itemData(i).toString();
            changed(id.isEmpty() ? Json() : fromQString(id));
        });
        column->addWidget(c);
        break;
    }
    case CustomFieldKind::multiSelect:
    case CustomFieldKind::multiMember: {
        column->addWidget(caption(label, this));
        QStringList selected;
        // Elements that are not strings are passed over, and a value that is no array means
        // nothing is selected.
        if (value.is_array())
            for (const Json &v : value)
                if (v.is_string()) selected << toQString(v);
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        const auto chip = [&](const QString &id, const QString &text, const std::optional<QString> &colour) {
            auto *b = new QPushButton(text, this);
            b->setObjectName(key + QLatin1Char('-') + id);
            b->setCheckable(true);
            b->setChecked(selected.contains(id));
            // The colour counts only if Qt can parse it and it has seven characters, as "#1E88E5"
            // has; "#fff" or "red" leaves the chip without an icon.
            if (colour && QColor::isValidColorName(*colour) && colour->size() == 7) b->setIcon(workStatusDotIcon(QColor(*colour)));
            connect(b, &QPushButton::toggled, this, [selected, id, changed](bool on) {
                QStringList now = selected;
                now.removeAll(id);
                if (on) now << id;
                changed(now.isEmpty() ? Json() : fromStrings(now));
            });
            chips->addWidget(b);
        };
        if (field.kind == CustomFieldKind::multiSelect)
            for (const CustomFieldOption &o : field.options) chip(o.id, o.label, o.color);
        else
            for (const MemberProfile &m : members) chip(m.userId, m.displayName, std::nullopt);
        chips->addStretch();
        column->addLayout(chips);
        break;
    }
    case CustomFieldKind::checkbox: {
        auto *box = new QCheckBox(label, this);
        box->setObjectName(key);
        box->setChecked(value.is_boolean() && value.get<bool>());
        // Unticking reports false and not null. A box that was ticked and unticked again therefore
        // holds an explicit false, while one never touched has no entry at all.
        connect(box, &QCheckBox::toggled, this, [changed](bool on) { changed(Json(on)); });
        column->addWidget(box);
        break;
    }
    }
}

// --- the form ---------------------------------------------------------------------------------

namespace {
const AccountPref kNewWorkItemDraft("work.new_item_draft");

// Where the form's title and description wait after an exit for its next open in the project:
// the account's, in its organisation. None without one.
QString newWorkItemDraftKey(ProviderContainer &container, const QString &projectId) {
    const std::optional<QString> user = container.read(currentUserIdProvider);
    const std::optional<QString> org = container.read(currentOrgIdProvider);
    // The draft is kept per account, organisation and project: organisation "o1" with project
    // "p-00" gives the part "o1.p-00". With no user or organisation the key is empty, which
    // callers take as "do not keep".
    return user && org ? kNewWorkItemDraft.key(*user, *org + QLatin1Char('.') + projectId) : QString();
}

// Parameters are taken by value because the coroutine may outlive its caller; references could
// dangle once it suspends. Empty text means that the draft is to be removed.
QCoro::Task<void> storeNewWorkItemDraft(std::shared_ptr<PrefsStore> prefs, QString key, QString text) {
    if (!prefs || key.isEmpty()) co_return;
    try {
        if (text.isEmpty()) {
            // The lookup avoids a write to the store when there is nothing to remove, as when a
            // form is closed that never had a draft.
            if (prefs->getString(key)) co_await prefs->remove(key);
        } else {
            co_await prefs->setString(key, text);
        }
    } catch (...) {
        // A failure is logged and ends here, since callers either drop the task or are busy with
        // an exit. The worst outcome is a lost draft.
        logSafe(QStringLiteral("work: keeping the new item form on the device"), std::current_exception());
    }
}
}  // namespace

// Copies the preset into the members, builds the fixed widgets, starts listening, and last brings
// back a kept draft. The members must be set before follow(), because a refresh reads them to
// build the fields.
WorkCreateForm::WorkCreateForm(ProviderContainer &container, QString projectId, WorkCreatePreset preset,
                               bool startFull, QWidget *parent)
    : QWidget(parent), _container(container), _projectId(std::move(projectId)), _preset(std::move(preset)),
      _full(startFull) {
    setObjectName(QStringLiteral("work-create"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _priority = _preset.priority.value_or(WorkPriority::none);
    _assigneeId = _preset.assigneeId;
    _dueDate = _preset.dueDate;
    _sprintId = _preset.sprintId;
    _releaseId = _preset.fixReleaseId;
    // setCustomValue() erases and assigns by key, which needs a JSON object, so any other preset
    // value is replaced by an empty object.
    _custom = _preset.custom.is_object() ? _preset.custom : Json::object();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto *header = new QLabel(l.workCreateNewItem(), this);
    header->setObjectName(QStringLiteral("work-create-header"));
    QFont hf = header->font();
    hf.setPixelSize(18);
    hf.setWeight(QFont::Medium);
    header->setFont(hf);
    outer->addWidget(header);

    auto *scroll = _scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("work-create-form"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget(scroll);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(caption(l.workCommonFieldTitle(), body));
    _title = new QLineEdit(body);
    _title->setObjectName(QStringLiteral("work-create-title"));
    _title->setPlaceholderText(l.workCreateTitleHint());
    _title->setAccessibleName(l.workCommonFieldTitle());
    // No max length: typing is never cut; the limit is checked on submit.
    column->addWidget(_title);
    // Enter submits under the same condition that enables the Create button, so pressing it while
    // the project is still loading does nothing.
    connect(_title, &QLineEdit::returnPressed, this, [this] {
        if (isReady() && !_busy) submit();
    });
    _typeLabel = caption(l.workCommonFieldType(), body);
    column->addWidget(_typeLabel);
    _type = combo(QStringLiteral("work-create-type"), body);
    _type->setAccessibleName(l.workCommonFieldType());
    column->addWidget(_type);
    // The type is taken from the item's data, not its position, as the list is filled anew on each
    // rebuild.
    connect(_type, &QComboBox::activated, this, [this](int i) { setType(_type->itemData(i).toString()); });
    // Holds the controls that rebuildFields() throws away and makes again. The widgets around it
    // are built once and keep their text.
    _fields = new QWidget(body);
    _fieldsColumn = new QVBoxLayout(_fields);
    _fieldsColumn->setContentsMargins(0, 0, 0, 0);
    _fieldsColumn->setSpacing(12);
    column->addWidget(_fields);
    _descriptionLabel = caption(l.conversationsSettingsDescriptionLabel(), body);
    column->addWidget(_descriptionLabel);
    _description = new QPlainTextEdit(body);
    _description->setObjectName(QStringLiteral("work-create-description"));
    _descriptionLabel->setBuddy(_description);  // the field reads as its label
    _description->setPlaceholderText(l.workCreateDescriptionHint());
    // Tab leaves the description instead of typing a tab, which the focus order set in
    // rebuildFields() relies on.
    _description->setTabChangesFocus(true);
    const int line = _description->fontMetrics().lineSpacing();
    // Three to eight lines with 12 pixels to spare: a line spacing of 16 gives 60 to 140 pixels,
    // after which the text scrolls.
    _description->setMinimumHeight(line * 3 + 12);
    _description->setMaximumHeight(line * 8 + 12);
    column->addWidget(_description);
    _error = new QLabel(body);
    _error->setObjectName(QStringLiteral("work-create-error"));
    _error->setTextFormat(Qt::PlainText);
    _error->setWordWrap(true);
    setKitLook(_error, "danger");
    _error->hide();
    column->addWidget(_error);
    _offline = new QLabel(body);
    _offline->setObjectName(QStringLiteral("work-create-offline"));
    _offline->setTextFormat(Qt::PlainText);
    _offline->setWordWrap(true);
    column->addWidget(_offline);
    column->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *footer = new QHBoxLayout;
    _more = new QPushButton(this);
    _more->setObjectName(QStringLiteral("work-create-more"));
    _more->setFlat(true);
    connect(_more, &QPushButton::clicked, this, [this] { setFull(!_full); });
    footer->addWidget(_more);
    footer->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("work-create-cancel"));
    connect(cancel, &QPushButton::clicked, this, &WorkCreateForm::cancelled);
    footer->addWidget(cancel);
    _create = filledButton(l.workChatCreateSubmit(), this, QStringLiteral("work-create-submit"));
    _create->setDefault(true);
    connect(_create, &QPushButton::clicked, this, &WorkCreateForm::submit);
    footer->addWidget(_create);
    outer->addLayout(footer);

    // Comes after the last widget is made: a refresh from a listener runs rebuildFields(), which
    // touches the type list, the description and the footer buttons. The call after it draws the
    // form even when nothing is loaded yet.
    follow();
    rebuildFields();
    _title->setFocus(Qt::OtherFocusReason);

    // Open at a quit, a signal, a sign-out or the session ending: the title and description are
    // kept on the device (no item is made unasked) and the next form of the project starts with
    // them; created or cancelled, they go.
    const QString draftKey = newWorkItemDraftKey(container, _projectId);
    // No key means no account or organisation to keep a draft for, so nothing below is set up.
    if (draftKey.isEmpty()) return;
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    if (const std::optional<QString> kept = prefs->getString(draftKey)) {
        // Text that is not valid JSON yields an empty object, and so an empty title and
        // description instead of an error.
        const QJsonObject o = QJsonDocument::fromJson(kept->toUtf8()).object();
        _title->setText(o.value(QStringLiteral("title")).toString());
        _description->setPlainText(o.value(QStringLiteral("description")).toString());
    }
    // The coroutine starts when it is called and runs on after its task is dropped. It holds its
    // own copies of the store and the key, so it can finish after the form is gone.
    const auto forget = [prefs, draftKey] {
        auto forgetting = storeNewWorkItemDraft(prefs, draftKey, QString());
        Q_UNUSED(forgetting);
    };
    connect(this, &WorkCreateForm::created, this, forget);
    connect(this, &WorkCreateForm::cancelled, this, forget);
    QPointer<QLineEdit> title(_title);
    QPointer<QPlainTextEdit> description(_description);
    // The callback runs at an exit and must return a task. It reads the two widgets at that
    // moment, so nothing is written to the store while the user types.
    keepWhileAlive(this, container.read(unsavedEditsProvider), QStringLiteral("new work item"),
                   [title, description, prefs, draftKey](UnsavedExit) {
                       // With the widgets gone there is nothing to keep; a null store makes the
                       // coroutine return without touching the existing draft.
                       if (!title || !description) return storeNewWorkItemDraft(nullptr, draftKey, QString());
                       const bool typed =
                           !title->text().trimmed().isEmpty() || !description->toPlainText().trimmed().isEmpty();
                       const QJsonObject o{{QStringLiteral("title"), title->text()},
                                           {QStringLiteral("description"), description->toPlainText()}};
                       // A blank form passes empty text, which removes the stored draft, so a
                       // draft the user has cleared does not come back. Typed text is stored as it
                       // stands, untrimmed.
                       return storeNewWorkItemDraft(
                           prefs, draftKey, typed ? QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) : QString());
                   });
    // The draft above already holds these two, so they are marked before keepTypedFields() is run
    // on the whole form.
    markTypedFieldKept(_title);
    markTypedFieldKept(_description);
    // The custom fields' text and a capability being typed: the kit's keep of the form's fields.
    keepTypedFields(this, container, QStringLiteral("new-work-item-fields.") + _projectId);
}

WorkCreateForm::~WorkCreateForm() {
    *_alive = false;
    // QObject would cut these connections itself, but only after the members are destroyed.
    // Cutting them here keeps a controller's changed signal from reaching a form that is partly
    // gone.
    for (const QMetaObject::Connection &c : _connections) disconnect(c);
}

// Subscribes to the project, its configuration and the connectivity. The first two can arrive in
// either order, and each runs a full refresh; until both are there the form is not ready.
void WorkCreateForm::follow() {
    const auto refresh = [this] {
        // Comes before the rebuild, which needs the type chosen here to know which fields to show.
        init();
        rebuildFields();
    };
    _subs.push_back(_container.listen<std::shared_ptr<WorkProjectController>>(
        workProjectProvider(_projectId),
        [this, refresh](const std::shared_ptr<WorkProjectController> &c) {
            // Stored before the refresh because project() reads it. The provider can hand over a
            // different controller later, and that one is then followed as well.
            _projectState = c;
            if (c) _connections.push_back(connect(c.get(), &ControllerBase::changed, this, refresh));
            refresh();
        },
        true));
    _subs.push_back(_container.listen<std::shared_ptr<WorkProjectConfigController>>(
        workProjectConfigProvider(_projectId),
        [this, refresh](const std::shared_ptr<WorkProjectConfigController> &c) {
            _configState = c;
            if (c) _connections.push_back(connect(c.get(), &ControllerBase::changed, this, refresh));
            refresh();
        },
        true));
    // Connectivity changes the footer alone. Leaving the fields as they are keeps the user's focus
    // and any open list.
    _subs.push_back(_container.listen<ConnectivityState>(connectivityProvider,
                                                        [this](const ConnectivityState &) { updateFooter(); }));
}

// Empty until the controller exists and has loaded its state, so callers must handle both as "not
// there yet". project() works the same way.
std::optional<ProjectConfig> WorkCreateForm::config() const {
    return _configState ? _configState->state() : std::nullopt;
}

std::optional<Project> WorkCreateForm::project() const {
    return _projectState ? _projectState->state() : std::nullopt;
}

// An unknown membership counts as not a guest. The answer hides several fields in rebuildFields()
// and is passed on when submit() makes the draft.
bool WorkCreateForm::isGuest() const {
    const std::optional<OrgMembership> m = _container.read(currentOrgProvider);
    return m && m->role == OrgRole::guest;
}

// Gives an empty list while the organisation, its controller or the loaded members are missing, so
// a rebuild in that state offers no members.
QList<MemberProfile> WorkCreateForm::activeMembers() const {
    QList<MemberProfile> out;
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!orgId) return out;
    const std::shared_ptr<OrgMembersController> members = _container.read(orgMembersProvider(*orgId));
    if (!members || !members->state().value) return out;
    for (const MemberProfile &m : *members->state().value)
        if (m.active) out << m;
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    std::sort(out.begin(), out.end(), [&me](const MemberProfile &a, const MemberProfile &b) {
        // The current user comes first and the rest follow by name without regard to case: with
        // "Zoe" signed in, the order is Zoe, adam, Bert. Equal names compare false both ways, as
        // std::sort requires.
        const bool am = me && a.userId == *me, bm = me && b.userId == *me;
        if (am != bm) return am;
        return a.displayName.toLower() < b.displayName.toLower();
    });
    return out;
}

void WorkCreateForm::init() {
    const std::optional<ProjectConfig> c = config();
    // Runs its course once, at the first refresh with a configuration. Later changes to the
    // configuration must not put back the type and status the user has chosen since.
    if (_initialised || !c) return;
    _initialised = true;
    const WorkCreateStart start = workCreateStart(*c, project(), _preset);
    _typeId = start.typeId;
    _statusOverride = start.statusOverride;
}

bool WorkCreateForm::isReady() const { return config() && project() && _typeId; }

// Asks isHidden() and not isVisible(), which would also be false while the form itself is not on
// screen and would lose the error.
QString WorkCreateForm::errorText() const { return _error->isHidden() ? QString() : _error->text(); }

void WorkCreateForm::setError(const QString &text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

void WorkCreateForm::setFull(bool full) {
    if (_full == full) return;
    _full = full;
    rebuildFields();
}

// A status belongs to the workflow of a type, so the chosen status is worked out again for the new
// type. Custom values are left in place, and a field shared by both types still shows what was
// entered.
void WorkCreateForm::setType(const QString &typeId) {
    const std::optional<ProjectConfig> c = config();
    if (!c || typeId.isEmpty()) return;
    _typeId = typeId;
    _statusOverride = workCreateOverrideAfterTypeChange(*c, typeId, _statusOverride, _preset);
    rebuildFields();
}

void WorkCreateForm::setStatus(const QString &statusId) {
    const std::optional<ProjectConfig> c = config();
    if (!c || !_typeId) return;
    const WorkflowStatus *initial = c->initialStatusForType(*_typeId);
    // Choosing the type's initial status clears the override instead of storing it. With "s1"
    // initial, picking "s1" leaves no override and picking "s2" stores "s2"; no override then
    // means "the initial status of the type".
    if (initial && initial->id == statusId) _statusOverride.reset();
    else _statusOverride = statusId;
    rebuildFields();
}

// A null value removes the key, so "no value" has one form: an absent entry. There is no rebuild
// here, because this runs at each keystroke and a rebuild would replace the line edit being typed
// in.
void WorkCreateForm::setCustomValue(const QString &fieldId, Json value) {
    if (value.is_null()) _custom.erase(fieldId.toStdString());
    else _custom[fieldId.toStdString()] = std::move(value);
}

// Draws the form again from the members, both when data arrives and after a choice that changes
// what is shown. A control's value must already be in a member when this runs, as the old control
// is thrown away. Guests get fewer fields, and the short form shows the required custom fields
// alone.
void WorkCreateForm::rebuildFields() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<ProjectConfig> c = config();
    // The type dropdown, once the configuration is loaded.
    _type->clear();
    _type->setVisible(c.has_value());
    _typeLabel->setVisible(c.has_value());
    if (c) {
        // The types on offer depend on whether the new item has a parent.
        for (const WorkItemType &t : workCreateTypes(*c, _preset.parentId.has_value())) {
            _type->addItem(workTypeName(l, t), t.id);
        }
        // QComboBox selects the first item added to an empty list by itself, so the index is set
        // after filling. -1 shows no type while none is chosen.
        _type->setCurrentIndex(_typeId ? _type->findData(*_typeId) : -1);
    }
    // Everything below the type is built again from the state.
    while (QLayoutItem *item = _fieldsColumn->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // The widget may be the sender of the signal that led here, such as the status list,
            // so it must not be deleted on the spot. It is hidden now because it stays a child of
            // the form until the event loop deletes it.
            w->hide();
            w->deleteLater();
        }
        // Deleting the layout item does not delete its widget, hence the separate handling above.
        delete item;
    }
    const bool guest = isGuest();
    const QList<MemberProfile> members = c ? activeMembers() : QList<MemberProfile>();
    QPointer<WorkCreateForm> self(this);
    const auto customInput = [&](const CustomFieldDef &f) {
        const std::string key = f.id.toStdString();
        // A field without an entry gets a null value, which each kind of input shows as empty.
        const Json value = _custom.contains(key) ? _custom.at(key) : Json();
        const QString id = f.id;
        _fieldsColumn->addWidget(new WorkCustomFieldInput(
            f, value, members, [self, id](Json v) {
                if (self) self->setCustomValue(id, std::move(v));
            },
            [self](QWidget *context, std::optional<WorkDate> current, std::function<void(WorkDate)> picked) {
                pickWorkDate(context, current, [self, picked](WorkDate d) {
                    if (!self) return;
                    // The day is stored first and the form rebuilt after, so that the new input
                    // shows it; the other order would draw the old day again.
                    picked(d);
                    self->rebuildFields();
                });
            },
            _fields));
    };
    // Fields depend on the type, so there are none until one is chosen.
    const QList<CustomFieldDef> fields = c && _typeId ? c->fieldsFor(*_typeId) : QList<CustomFieldDef>();
    // The short form still shows the required fields, so an item can be created without opening
    // the rest.
    if (c && _typeId && !_full) {
        for (const CustomFieldDef &f : fields)
            if (f.requiredOnCreate) customInput(f);
    }
    if (c && _typeId && _full) {
        const std::optional<Project> p = project();
        // The caption is a separate label, so its text is also set as the control's accessible
        // name for screen readers.
        const auto labelled = [&](const QString &text, QWidget *w) {
            _fieldsColumn->addWidget(caption(text, _fields));
            w->setAccessibleName(text);
            _fieldsColumn->addWidget(w);
        };
        const std::optional<QString> workflow = c->workflowForType(*_typeId);
        const QList<WorkflowStatus> statuses = workflow ? c->statusesOf(*workflow) : QList<WorkflowStatus>();
        if (!guest && !statuses.isEmpty()) {
            auto *s = combo(QStringLiteral("work-create-status"), _fields);
            for (const WorkflowStatus &st : statuses) s->addItem(workStatusDotIcon(workStatusColor(&st, st.category)), workStatusName(l, st), st.id);
            const WorkflowStatus *initial = c->initialStatusForType(*_typeId);
            // Shows the status the item will get: the override if there is one, else the initial
            // status of the type.
            selectData(s, _statusOverride ? *_statusOverride : (initial ? initial->id : QString()));
            connect(s, &QComboBox::activated, this, [this, s](int i) { setStatus(s->itemData(i).toString()); });
            labelled(l.workCommonFieldStatus(), s);
        }
        auto *priority = combo(QStringLiteral("work-create-priority"), _fields);
        for (WorkPriority pr : {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low,
                                WorkPriority::none})
            priority->addItem(workPriorityName(l, pr), int(pr));
        // Selected by value, because the order of the entries is not the numeric order of the enum
        // that this code could rely on.
        selectData(priority, int(_priority));
        connect(priority, &QComboBox::activated, this,
                [this, priority](int i) { _priority = WorkPriority(priority->itemData(i).toInt()); });
        labelled(l.workCommonFieldPriority(), priority);
        if (!guest) {
            auto *assignee = combo(QStringLiteral("work-create-assignee"), _fields);
            // Unassigned, me, my assignable agents, then the other active members.
            const std::optional<QString> me = _container.read(currentUserIdProvider);
            QList<OrgApp> agents;
            // Agents need a user and the loaded project, whose channel is looked up below. Without
            // either, the list holds people only.
            if (me && p) {
                const std::shared_ptr<conversations::ConversationListController> list =
                    _container.read(conversations::conversationListProvider);
                const conversations::ConversationListPtr current = list ? list->current() : nullptr;
                // The third argument tells whether the user's conversation list holds the
                // project's channel; with no list loaded it is false.
                agents = workAssignableAgents(_container.read(appsProvider), guest,
                                              current && current->byId(p->channelId), me);
            }
            QHash<QString, MemberProfile> byId;
            for (const MemberProfile &m : members) byId.insert(m.userId, m);
            // An agent chosen earlier is marked in the new list only while it is still among the
            // assignable ones.
            const bool agentKept = _assigneeAgentAppId && std::any_of(agents.begin(), agents.end(), [this](const OrgApp &a) {
                return a.id == *_assigneeAgentAppId;
            });
            const QList<WorkAssigneeChoice> choices = workAssigneeChoices(
                l, byId, me, agents, _assigneeId, agentKept ? _assigneeAgentAppId : std::nullopt);
            // Without a marked choice the first entry is shown.
            int shown = 0;
            for (const WorkAssigneeChoice &choice : choices) {
                assignee->addItem(choice.label);
                // The key gets this form's prefix: "work-assignee-option-u1" becomes
                // "work-create-assignee-u1". replace() changes the string in place, so it works on
                // a copy.
                assignee->setItemData(assignee->count() - 1,
                                      QString(choice.key).replace(QLatin1String("work-assignee-option-"),
                                                                  QLatin1String("work-create-assignee-")),
                                      Qt::UserRole + 1);
                if (choice.marked) shown = assignee->count() - 1;
            }
            assignee->setCurrentIndex(shown);
            // The handler holds its own copy of the choices the list was filled from, so the index
            // fits even if members change later. User and agent are set together: choosing one
            // replaces whatever the other held.
            connect(assignee, &QComboBox::activated, this, [this, choices](int i) {
                if (i < 0 || i >= choices.size()) return;
                _assigneeId = choices[i].userId;
                _assigneeAgentAppId = choices[i].agentId;
            });
            labelled(l.workCommonFieldAssignee(), assignee);
        }
        // Due date.
        _fieldsColumn->addWidget(caption(l.workCommonFieldDueDate(), _fields));
        auto *dueRow = new QWidget(_fields);
        auto *dueLine = new QHBoxLayout(dueRow);
        dueLine->setContentsMargins(0, 0, 0, 0);
        auto *due = new QPushButton(_dueDate ? dateText(this, *_dueDate) : l.workCreateNoDueDate(), dueRow);
        due->setObjectName(QStringLiteral("work-create-due"));
        dueLine->addWidget(due, 1);
        connect(due, &QPushButton::clicked, this, [this] {
            // The date picker calls back later, by which time the form may be gone, so it is
            // reached through a guarded pointer.
            QPointer<WorkCreateForm> me(this);
            pickWorkDate(this, _dueDate, [me](WorkDate d) {
                if (!me) return;
                me->_dueDate = d;
                me->rebuildFields();
            });
        });
        if (_dueDate) {
            auto *clear = new QToolButton(dueRow);
            clear->setObjectName(QStringLiteral("work-create-due-clear"));
            clear->setText(QStringLiteral("\u2715"));
            clear->setToolTip(l.workCreateClearDate());
            connect(clear, &QToolButton::clicked, this, [this] {
                _dueDate.reset();
                // The rebuild removes the button whose click is being handled, so it waits for the
                // event loop. With the form as context the call is dropped if the form goes first.
                QTimer::singleShot(0, this, &WorkCreateForm::rebuildFields);
            });
            dueLine->addWidget(clear);
        }
        _fieldsColumn->addWidget(dueRow);
        if (!guest && p && p->estimateScale != EstimateScale::none) {
            auto *estimate = combo(QStringLiteral("work-create-estimate"), _fields);
            // "None" carries an invalid value and not 0, so a project that offers 0 points can
            // tell "zero" from "no estimate"; the handler below tests for that.
            estimate->addItem(l.projectSettingsNone(), QVariant());
            if (p->estimateScale == EstimateScale::points)
                for (double v : p->estimateValues) estimate->addItem(l.workEstimatePointsShort(v), v);
            else {
                const char *sizes[] = {"XS", "S", "M", "L", "XL"};
                // Sizes are stored as numbers like point estimates: choosing M sets the estimate
                // to 3 and XL sets it to 8.
                const double values[] = {1, 2, 3, 5, 8};
                for (int i = 0; i < 5; ++i) estimate->addItem(workTshirtSizeName(l, QString::fromLatin1(sizes[i])), values[i]);
            }
            if (_estimate) selectData(estimate, *_estimate);
            connect(estimate, &QComboBox::activated, this, [this, estimate](int i) {
                const QVariant v = estimate->itemData(i);
                _estimate = v.isValid() ? std::optional(v.toDouble()) : std::nullopt;
            });
            if (estimate->count() > 1) labelled(l.workCommonFieldEstimate(), estimate);
            else {
                // A points project without values leaves "none" as the sole entry, and the row is
                // dropped. The list is already a child of _fields, so it is hidden at once to keep
                // it from showing outside the layout.
                estimate->hide();
                estimate->deleteLater();
            }
        }
        if (!guest && p && p->sprintsEnabled) {
            auto *sprint = combo(QStringLiteral("work-create-sprint"), _fields);
            sprint->addItem(l.projectSettingsNone(), QString());
            // With no sprint controller the list holds "none" alone. Completed sprints are left
            // out, since new work cannot be planned into them here.
            if (auto sprints = _container.read(workSprintsProvider(_projectId)))
                for (const Sprint &s : sprints->state())
                    if (s.state != SprintState::completed) sprint->addItem(isolatedName(s.name), s.id);
            selectData(sprint, currentText(_sprintId));
            connect(sprint, &QComboBox::activated, this, [this, sprint](int i) {
                const QString id = sprint->itemData(i).toString();
                _sprintId = id.isEmpty() ? std::nullopt : std::optional(id);
            });
            labelled(l.workCommonFieldSprint(), sprint);
        }
        if (!guest && p && p->releasesEnabled) {
            auto *release = combo(QStringLiteral("work-create-release"), _fields);
            release->addItem(l.projectSettingsNone(), QString());
            if (auto releases = _container.read(workReleasesProvider(_projectId)))
                for (const Release &r : releases->state())
                    if (r.status == ReleaseStatus::unreleased) release->addItem(isolatedName(r.name), r.id);
            selectData(release, currentText(_releaseId));
            connect(release, &QComboBox::activated, this, [this, release](int i) {
                const QString id = release->itemData(i).toString();
                _releaseId = id.isEmpty() ? std::nullopt : std::optional(id);
            });
            labelled(l.workCommonFieldFixVersion(), release);
        }
        if (!c->labels.isEmpty()) {
            _fieldsColumn->addWidget(caption(l.workCommonFieldLabels(), _fields));
            auto *chips = new QWidget(_fields);
            auto *row = new QHBoxLayout(chips);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            for (const Label &label : c->labels) {
                auto *chip = new QPushButton(label.name, chips);
                chip->setObjectName(QStringLiteral("work-create-label-") + label.id);
                chip->setCheckable(true);
                chip->setChecked(_labelIds.contains(label.id));
                const QString id = label.id;
                connect(chip, &QPushButton::toggled, this, [this, id](bool on) {
                    // Removing before adding keeps an id from being listed twice. With labels a
                    // and b chosen, switching a off and on again gives b, a.
                    _labelIds.removeAll(id);
                    if (on) _labelIds << id;
                });
                row->addWidget(chip);
            }
            row->addStretch();
            _fieldsColumn->addWidget(chips);
        }
        if (!guest) {
            _fieldsColumn->addWidget(caption(l.workCommonFieldNeeds(), _fields));
            AgentCapabilityChooser::Config needs;
            needs.keyPrefix = QStringLiteral("work-create-needs");
            needs.chosen = _needs;
            // Stores the tags without a rebuild, so the chooser stays in place while the user
            // works in it.
            needs.changed = [this](QStringList tags) { _needs = std::move(tags); };
            needs.presets = agents::itemNeedsSuggestions();
            needs.maximum = 10;
            needs.enabled = !_busy;
            _fieldsColumn->addWidget(new AgentCapabilityChooser(needs, _fields));
        }
        // The full form shows the required fields among the others, in the order the configuration
        // gives.
        for (const CustomFieldDef &f : fields) customInput(f);
    }
    // Hiding does not clear the description: text typed before switching to fewer fields is still
    // submitted and kept in the draft.
    _description->setVisible(_full);
    _descriptionLabel->setVisible(_full);
    // The fields are made after the footer: Tab goes through them where they are drawn, between
    // the type and the description, not after the buttons.
    orderFocusChain({_title, _type, _fields, _description, _more,
                     findChild<QPushButton *>(QStringLiteral("work-create-cancel")), _create});
    // Every field shown: the dialog grows to its full height.
    if (auto *dialog = qobject_cast<QDialog *>(window());
        _full && dialog && dialog->objectName() == QLatin1String("work-create-dialog") && dialog->height() < 640)
        dialog->resize(dialog->width(), 640);
    // Readiness may have changed with the data that caused the rebuild, so the Create button is
    // brought up to date here.
    updateFooter();
    traceItemKeysLater(window(), QStringLiteral("work-create"));
}

// Create depends on readiness and on no request being under way, not on the connection: offline
// brings up a note but leaves the button enabled.
void WorkCreateForm::updateFooter() {
    const AppLocalizations l = AppLocalizations::of(this);
    _more->setText(_full ? l.workCreateFewerFields() + QStringLiteral(" \u25B4")
                         : l.workCreateMoreFields() + QStringLiteral(" \u25BE"));
    _create->setEnabled(isReady() && !_busy);
    const bool offline = _container.read(connectivityProvider) == ConnectivityState::offline;
    const std::optional<Project> p = project();
    // The note names the project's key, which is empty until the project is loaded.
    _offline->setText(l.workCreateOfflineNote(p ? p->key : QString()));
    _offline->setVisible(offline);
}

namespace {

// Takes everything by value, since the form can be closed while the repository works. Nobody
// awaits this coroutine, so an exception is caught here and handed to `done` as a pointer.
QCoro::Task<void> runWorkCreate(QPointer<WorkCreateForm> form, std::shared_ptr<WorkItemRepository> repository,
                                WorkItemDraft draft, std::function<void(std::optional<QString>, std::exception_ptr)> done) {
    std::optional<QString> id;
    std::exception_ptr error;
    try {
        auto creating = repository->create(std::move(draft));
        id = co_await std::move(creating);
    } catch (...) {
        error = std::current_exception();
    }
    // A form gone meanwhile hears nothing; the item stays created.
    if (form) done(id, error);
}

}  // namespace

// Checks go from cheap to costly to fix: first the title, then the required custom fields. Either
// failure leaves an error and sends nothing, and the entries stay as they were.
void WorkCreateForm::submit() {
    // Enter in the title and the default button can both lead here, so a second call during a
    // request must not create a second item.
    if (_busy) return;
    const AppLocalizations l = AppLocalizations::of(this);
    // The trimmed title is what is checked, sent and later named in the toast: "  Fix login "
    // becomes "Fix login".
    const QString title = _title->text().trimmed();
    if (const std::optional<WorkCreateTitleProblem> problem = workCreateTitleProblem(title)) {
        if (*problem == WorkCreateTitleProblem::blank) {
            setError(l.workCreateTitleRequired());
            _title->setFocus(Qt::OtherFocusReason);
        } else {
            // The text is left whole, so the user decides what to shorten.
            setError(l.workCreateTitleTooLong(int(workTitleMax)));
        }
        return traceItemKeysLater(window(), QStringLiteral("work-create"));
    }
    const std::optional<ProjectConfig> c = config();
    if (!c || !_typeId) return;
    if (const std::optional<CustomFieldDef> missing = workCreateMissingField(*c, *_typeId, _custom)) {
        // Set directly because setFull() returns early when the form is already full, and the
        // rebuild is wanted in either case.
        _full = true;
        rebuildFields();
        setError(l.workCreateFieldRequired(isolatedName(missing->name)));
        // The missing field comes into view with the focus, once the longer form is laid out.
        const QString key = QStringLiteral("work-create-cf-") + missing->id;
        QPointer<WorkCreateForm> self(this);
        QTimer::singleShot(0, this, [self, key] {
            if (!self) return;
            // Looks the control up by the object name its input gave it. If none has that name the
            // focus stays put, and the error text still names the field.
            if (auto *field = self->_fields->findChild<QWidget *>(key)) {
                self->_scroll->ensureWidgetVisible(field);
                field->setFocus(Qt::OtherFocusReason);
            }
        });
        return traceItemKeysLater(window(), QStringLiteral("work-create"));
    }
    // The entries are copied out of the form, so edits made while the request runs do not change
    // what is sent.
    WorkCreateEntries e;
    e.projectId = _projectId;
    e.typeId = *_typeId;
    e.title = title;
    e.description = _description->toPlainText();
    e.statusOverride = _statusOverride;
    e.priority = _priority;
    e.assigneeId = _assigneeId;
    e.assigneeAgentAppId = _assigneeAgentAppId;
    e.dueDate = _dueDate;
    e.estimate = _estimate;
    e.sprintId = _sprintId;
    e.releaseId = _releaseId;
    e.labelIds = _labelIds;
    e.needs = _needs;
    e.custom = _custom;
    const WorkItemDraft draft = workCreateDraft(*c, e, _preset.parentId, isGuest());
    // Must be set before the coroutine starts: it runs at once and may call back before this
    // method goes on, and a later assignment would leave the form busy for good.
    _busy = true;
    setError(QString());
    updateFooter();
    QPointer<WorkCreateForm> self(this);
    ProviderContainer *container = &_container;
    auto running = runWorkCreate(self, _container.read(workItemRepositoryProvider), draft,
                                 [self, title, container](std::optional<QString> id, std::exception_ptr error) {
        if (!self) return;
        // Cleared for both outcomes. After a failure the button works again and the form still
        // holds its entries for another try.
        self->_busy = false;
        self->updateFooter();
        if (id) {
            Q_EMIT self->created(WorkCreated{*id, title});
            return;
        }
        const AppLocalizations l = AppLocalizations::of(self);
        // Rethrown so that the type picks the message: a rank error and an argument error have
        // texts of their own, and the rest use the shared error text.
        try {
            std::rethrow_exception(error);
        } catch (const RankException &) {
            self->setError(l.workErrorRankInvalid());
        } catch (const WorkArgumentError &) {
            self->setError(l.workCreateTitleRequired());
        } catch (...) {
            self->setError(L10nContext(l, container).errorText(error));
        }
        traceItemKeysLater(self->window(), QStringLiteral("work-create"));
    });
    Q_UNUSED(running);
}

// --- showing it -------------------------------------------------------------------------------

bool workCreateUsesDialog(std::optional<qreal> windowWidth) { return !windowWidth || *windowWidth >= 760; }

namespace {
// Escape or the window's close with a title typed asks before the new item is dropped; the
// form's Cancel is the user's own choice and closes at once.
class WorkCreateDialog final : public QDialog {
public:
    using QDialog::QDialog;
    WorkCreateForm *form = nullptr;
    bool dropChosen = false;

    // QDialog calls this for Escape and for the window's close button. A call that merely asks
    // leaves the dialog visible, and Qt then ignores the close. The title alone is looked at;
    // other entries do not bring up the question.
    void reject() override {
        if (dropChosen || !form || form->titleEdit()->text().trimmed().isEmpty()) {
            QDialog::reject();
            return;
        }
        // Escape pressed again while the question is open does not open a second one.
        if (_asking) return;
        _asking = true;
        auto asking = askToDrop(this);
        Q_UNUSED(asking);
    }

private:
    // Static and given a guarded pointer because the dialog can go while the question is open, for
    // instance when a request already under way succeeds and closes it.
    static QCoro::Task<void> askToDrop(QPointer<WorkCreateDialog> self) {
        const AppLocalizations l = AppLocalizations::of(self);
        ConfirmRequest request;
        request.key = QStringLiteral("work-create-discard-dialog");
        request.title = l.workCreateDiscardTitle();
        request.body = l.workCreateDiscardBody();
        request.confirm = l.workCreateDiscard();
        request.confirmKey = QStringLiteral("work-create-discard-confirm");
        request.cancelKey = QStringLiteral("work-create-discard-cancel");
        request.destructive = true;
        auto answer = askConfirm(self, request);
        const bool drop = co_await std::move(answer);
        if (!self) co_return;
        // Reset after the answer so that a later Escape can ask again.
        self->_asking = false;
        if (drop) {
            self->dropChosen = true;
            // Calls the base version, past the override's question; dropChosen is set first so
            // that another reject() would not ask either.
            self->QDialog::reject();
        } else if (self->form) {
            self->form->titleEdit()->setFocus(Qt::OtherFocusReason);
        }
    }
    bool _asking = false;
};
}  // namespace

// Opens the dialog and returns without waiting. The dialog deletes itself when closed, so the
// returned pointer is good until then.
QDialog *showWorkCreate(QWidget *context, ProviderContainer &container, const QString &projectId,
                        const WorkCreatePreset &preset, std::function<void(std::optional<WorkCreated>)> done) {
    QWidget *window = context ? context->window() : nullptr;
    // A window 760 pixels wide or more gets a dialog and one of 759 gets the sheet; with no window
    // it is a dialog.
    const bool asDialog = workCreateUsesDialog(window ? std::optional<qreal>(window->width()) : std::nullopt);
    auto *dialog = new WorkCreateDialog(window);
    dialog->setObjectName(asDialog ? QStringLiteral("work-create-dialog") : QStringLiteral("work-create-sheet"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(AppLocalizations::of(context).workCreateNewItem());
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    auto *form = new WorkCreateForm(container, projectId, preset, preset.opensFull(), dialog);
    column->addWidget(form);
    dialog->form = form;
    // Shared by the handlers below: it stays empty unless an item was created, and that is how
    // `done` learns of a cancel.
    auto result = std::make_shared<std::optional<WorkCreated>>();
    QObject::connect(form, &WorkCreateForm::created, dialog, [dialog, result](const WorkCreated &created) {
        *result = created;
        // The result is filled in before this, because accept() sends finished, whose handler
        // reads it.
        dialog->accept();
    });
    QObject::connect(form, &WorkCreateForm::cancelled, dialog, [dialog] {
        // Cancel is a clear choice, so the flag is set to skip the question about the typed title.
        dialog->dropChosen = true;
        dialog->reject();
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [result, done](int) { done(*result); });
    if (asDialog) {
        // rebuildFields() grows a window named "work-create-dialog" to 640 when the fields are
        // opened, within this limit. The sheet has another name and keeps the height set below.
        dialog->setMaximumSize(560, 720);
        dialog->resize(560, form->isFull() ? 640 : 360);
    } else if (window) {
        // Along the bottom of the window, as wide as it, up to its full height.
        const QRect area = window->geometry();
        const int height = std::min(area.height(), form->isFull() ? 640 : 360);
        // QRect::bottom() is the last row inside the rectangle, hence the + 1. A window 600 high
        // at y 0 has bottom 599, so a sheet of 360 starts at 599 - 360 + 1 = 240 and ends flush
        // with it.
        dialog->setGeometry(area.x(), area.bottom() - height + 1, area.width(), height);
    }
    dialog->open();
    form->titleEdit()->setFocus(Qt::OtherFocusReason);
    return dialog;
}

// `open` and the id are copied into the toast's action, since the button may be pressed long after
// `created` is gone.
void showWorkCreatedToast(QWidget *context, const WorkCreated &created, std::function<void(const QString &)> open) {
    const AppLocalizations l = AppLocalizations::of(context);
    const QString id = created.id;
    showToast(context, l.workCreateCreated(isolatedName(created.title)),
              ToastAction{l.workCommonOpen(), [open, id] { open(id); }, QStringLiteral("work-created-open")},
              QStringLiteral("work-created-snackbar"));
    // The toast is found again by the object name it was given above; with no window or no such
    // child, tracing is skipped.
    if (QWidget *window = context ? context->window() : nullptr)
        if (auto *toast = window->findChild<QWidget *>(QStringLiteral("work-created-snackbar")))
            traceItemKeysLater(toast, QStringLiteral("work-created"));
}

}  // namespace vantery::work
