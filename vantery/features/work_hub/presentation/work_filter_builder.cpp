/*
 * Shows a dialog that edits a copy of a work filter through chips and typed fields, and gives the
 * result back only when the user applies it. A chip click changes a copy of _filter and hands it
 * to set(), which rebuilds the sections; a typed range goes to setQuietly(), which leaves them in
 * place so the field being typed in survives. Projects, configurations, members, sprints and
 * releases arrive through subscriptions, and an arrival rebuilds the sections from _filter, so the
 * choices must live there and not in the widgets. The free text has its own field outside the
 * sections and joins the filter in built(). A coroutine opens the dialog and resumes its caller
 * once the dialog has finished.
 */
#include "vantery/features/work_hub/presentation/work_filter_builder.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/models/work/status_slots.h"
#include "vantery/core/providers/follow_controller.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/projects/presentation/work_filter_editor.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/data/project_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_hub/domain/filter_builder_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using namespace vantery::work;
using projects::workFilterChip;
using projects::workFilterConditionCount;
using projects::workToggled;

namespace {

// The visible caption is a separate label (see labelled()), so the field carries the same words as
// its accessible name for screen readers.
QLineEdit *boundField(QWidget *parent, const QString &key, const QString &label, const QString &hint, int width) {
    auto *field = new QLineEdit(parent);
    fieldNeedNotKeep(field, "a filter of the list shown: nothing written is lost");
    field->setObjectName(key);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    field->setFixedWidth(width);
    return field;
}

// Stacks a caption over a field that was made under another parent; the field moves into the
// returned box, which then owns both.
QWidget *labelled(QWidget *parent, const QString &label, QLineEdit *field) {
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label, box);
    setColorRole(caption, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(caption);
    field->setParent(box);
    column->addWidget(field);
    return box;
}

// The message starts explicitly hidden, so showing the parent does not reveal it; the edited()
// handlers switch it on and off.
QLabel *fieldError(QWidget *parent, const QString &key, const QString &text) {
    auto *error = new QLabel(text, parent);
    error->setObjectName(key);
    error->setWordWrap(true);
    QPalette p = error->palette();
    p.setColor(QPalette::WindowText, QColor(0xd3, 0x2f, 0x2f));
    error->setPalette(p);
    error->hide();
    return error;
}

// Returns a changed copy: a value in the list is taken out with its duplicates, one that is
// missing goes to the end. With [high, low], toggling high gives [low], and toggling it again
// gives [low, high].
template <class T>
QList<T> toggledIn(const T &value, const QList<T> &list) {
    QList<T> out = list;
    if (out.contains(value)) out.removeAll(value);
    else out.append(value);
    return out;
}

}  // namespace

WorkDateRangeFields::WorkDateRangeFields(const QString &keyPrefix, const std::optional<WorkDateRange> &range,
                                         QWidget *parent)
    : QWidget(parent) {
    // The prefix names the widget and, with a suffix, its parts: "work-builder-due" gives
    // "work-builder-due-after", "work-builder-due-before" and "work-builder-due-error".
    setObjectName(keyPrefix);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _after = boundField(this, keyPrefix + QStringLiteral("-after"), l.workFilterDateFrom(), l.workFilterDateHint(), 160);
    _before = boundField(this, keyPrefix + QStringLiteral("-before"), l.workFilterDateBefore(), l.workFilterDateHint(), 160);
    row->addWidget(labelled(this, l.workFilterDateFrom(), _after));
    row->addWidget(labelled(this, l.workFilterDateBefore(), _before));
    row->addStretch();
    column->addLayout(row);
    _error = fieldError(this, keyPrefix + QStringLiteral("-error"), l.workFilterDateInvalid());
    column->addWidget(_error);
    // Has to follow the creation of both fields and of _error, since setRange() reads the fields
    // and may hide the message.
    setRange(range);
    // textEdited reports typing by the user and not setText(), so filling the fields from
    // setRange() does not come back as a changed() signal.
    connect(_after, &QLineEdit::textEdited, this, &WorkDateRangeFields::edited);
    connect(_before, &QLineEdit::textEdited, this, &WorkDateRangeFields::edited);
}

// Shows a range from outside. The error goes away with the old text, because the texts written
// here come from a range and not from typing.
void WorkDateRangeFields::setRange(const std::optional<WorkDateRange> &range) {
    const auto reading = workBuilderReadRange(_after->text(), _before->text());
    // When the fields already read as this range they are left alone, which keeps the user's own
    // spelling and cursor position. Text that cannot be read never matches and is overwritten.
    if (reading && *reading == range) return;
    _after->setText(workBuilderBoundText(range ? range->after : std::nullopt));
    _before->setText(workBuilderBoundText(range ? range->before : std::nullopt));
    _error->hide();
}

// Both fields are read as a pair on each edit. While the pair cannot be read, the error shows and
// no signal goes out, so the listener keeps the last range that could be read.
void WorkDateRangeFields::edited() {
    const auto reading = workBuilderReadRange(_after->text(), _before->text());
    _error->setVisible(!reading);
    if (reading) Q_EMIT changed(*reading);
}

// The bounds are taken once, at construction, and there is no setter here: showing other numbers
// means making a new widget, as build() does.
WorkNumberRange::WorkNumberRange(const QString &keyPrefix, std::optional<double> min, std::optional<double> max,
                                 QWidget *parent)
    : QWidget(parent) {
    setObjectName(keyPrefix);
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _min = boundField(this, keyPrefix + QStringLiteral("-min"), l.workFilterNumberMin(), QString(), 120);
    _max = boundField(this, keyPrefix + QStringLiteral("-max"), l.workFilterNumberMax(), QString(), 120);
    // The hint only suggests a keyboard to the input method. It does not restrict what can be
    // typed, so edited() still has to check the text.
    _min->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _max->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _min->setText(workBuilderNumberText(min));
    _max->setText(workBuilderNumberText(max));
    row->addWidget(labelled(this, l.workFilterNumberMin(), _min));
    row->addWidget(labelled(this, l.workFilterNumberMax(), _max));
    row->addStretch();
    column->addLayout(row);
    _error = fieldError(this, keyPrefix + QStringLiteral("-error"), l.workFilterNumberInvalid());
    column->addWidget(_error);
    connect(_min, &QLineEdit::textEdited, this, &WorkNumberRange::edited);
    connect(_max, &QLineEdit::textEdited, this, &WorkNumberRange::edited);
}

// Each bound has its own validity flag, because an absent number alone would not tell a missing
// bound from unreadable text. One bad field is enough to show the shared error and to hold back
// both values.
void WorkNumberRange::edited() {
    bool minValid = true;
    bool maxValid = true;
    const auto min = workBuilderReadNumber(_min->text(), &minValid);
    const auto max = workBuilderReadNumber(_max->text(), &maxValid);
    _error->setVisible(!minValid || !maxValid);
    if (minValid && maxValid) Q_EMIT changed(min, max);
}

// The fixed frame comes first, then the subscriptions, then the first build(). The order matters:
// build() writes to _count and looks the scroll area up, so both must exist before anything can
// trigger a rebuild.
WorkFilterBuilder::WorkFilterBuilder(ProviderContainer &container, WorkFilter filter, QString orgId, QWidget *parent)
    : QDialog(parent), _container(container), _orgId(std::move(orgId)), _filter(std::move(filter)) {
    setObjectName(QStringLiteral("work-builder-dialog"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(l.workFilterTitle());
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(l.workFilterTitle(), this);
    QFont big = title->font();
    big.setPixelSize(18);
    title->setFont(big);
    column->addWidget(title);
    _count = new QLabel(this);
    _count->setObjectName(QStringLiteral("work-builder-count"));
    setColorRole(_count, RolePart::text, ColorRole::onSurfaceVariant);
    column->addWidget(_count);
    // The text field lives outside the rebuilt sections: what is typed stays until Apply.
    auto *textTitle = new QLabel(l.workFilterText(), this);
    QFont bold = textTitle->font();
    bold.setWeight(QFont::DemiBold);
    textTitle->setFont(bold);
    column->addWidget(textTitle);
    _text = new QLineEdit(this);
    fieldNeedNotKeep(_text, "a filter of the list shown: nothing written is lost");
    _text->setObjectName(QStringLiteral("work-builder-text"));
    _text->setPlaceholderText(l.workFilterTextHint());
    _text->setFixedWidth(360);
    _text->setClearButtonEnabled(true);
    _text->setText(_filter.text.value_or(QString()));
    column->addWidget(_text);
    auto *scroll = new QScrollArea(this);
    // build() finds the scroll area again by this object name; with another name here the new
    // sections would not be put on screen.
    scroll->setObjectName(QStringLiteral("work-builder"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    column->addWidget(scroll, 1);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    auto *clear = new QPushButton(l.workFilterClear(), this);
    clear->setObjectName(QStringLiteral("work-builder-clear"));
    clear->setFlat(true);
    auto *cancel = new QPushButton(l.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("work-builder-cancel"));
    cancel->setFlat(true);
    auto *apply = new QPushButton(l.workFilterApply(), this);
    apply->setObjectName(QStringLiteral("work-builder-apply"));
    // As the default button, Apply is also what Enter presses while one of the dialog's text
    // fields has the focus.
    apply->setDefault(true);
    for (QPushButton *b : {clear, cancel, apply}) buttons->addWidget(b);
    column->addLayout(buttons);
    // The text field needs its own clearing because set() rebuilds only the sections. The dialog
    // stays open, and the cleared filter reaches the caller only through Apply.
    connect(clear, &QPushButton::clicked, this, [this] {
        _text->clear();
        set(workBuilderCleared(_filter));
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Accepting closes the dialog with the Accepted result, the one result for which
    // showWorkFilterBuilder() reads built().
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);

    // What the sections offer; each arrival rebuilds them, the filter stays as it is.
    if (const auto repository = container.read(projectRepositoryProvider)) {
        // Without a repository _projects stays unset, which is why later uses test it; the dialog
        // then opens without project chips.
        _projects = repository->watchProjects(_orgId);
        connect(_projects->relay(), &WorkWatchBase::changed, this, [this] {
            // The old subscriptions go before the new list is followed, so a project that stays in
            // the list is not followed twice.
            _configSubs.clear();
            for (const Project &p : _projects->value()) {
                // The callbacks outlive this loop, so they capture a copy of the id and not the
                // project.
                const QString id = p.id;
                _configSubs.push_back(followController<WorkProjectConfigController>(
                    _container, workProjectConfigProvider(id), this, [this, id](const WorkProjectConfigController &c) {
                        // A controller without a state takes the project's entry out, so the chips
                        // drawn from its configuration go with the next build instead of offering
                        // stale choices.
                        if (c.state()) _configs.insert(id, *c.state());
                        else _configs.remove(id);
                        build();
                    }));
            }
            // The names are matched against the project list, so a new list needs them read again.
            // The result can be ignored here because the rebuild follows in any case.
            readChannelNames();
            build();
        });
    }
    // Channel names for the project chips, as the conversation list knows them.
    _subs.push_back(followController<conversations::ConversationListController>(
        container, conversations::conversationListProvider, this, [this](const conversations::ConversationListController &) {
            // The conversation list also changes for reasons that do not touch these names;
            // rebuilding only on a difference spares the sections, and a field in use, a needless
            // replacement.
            if (readChannelNames()) build();
        }));
    _subs.push_back(followController<OrgMembersController>(container, orgMembersProvider(_orgId), this,
                                                           [this](const OrgMembersController &c) {
                                                               // While the state has no value the members read
                                                               // earlier stay, so the people chips do not disappear
                                                               // during a reload.
                                                               if (c.state().value) _members = *c.state().value;
                                                               build();
                                                           }));
    // The first build does not wait for data: what is missing leaves its section without those
    // chips, and its arrival fills them in.
    build();
}

WorkFilterBuilder::~WorkFilterBuilder() = default;

// Rebuilds the map from project id to channel name and tells whether it differs from the one kept.
// A project whose channel is not in the list, or has no name, gets no entry and is later shown by
// its key alone.
bool WorkFilterBuilder::readChannelNames() {
    const auto list = _container.read(conversations::conversationListProvider);
    const conversations::ConversationListPtr data = list ? list->current() : nullptr;
    QHash<QString, QString> names;
    if (data && _projects)
        for (const Project &p : _projects->value())
            if (const conversations::ConversationSummary *c = data->byId(p.channelId); c && c->conversation.name)
                names.insert(p.id, *c->conversation.name);
    if (names == _channelNames) return false;
    _channelNames = std::move(names);
    return true;
}

// The typed text is merged in here and nowhere else, so _filter alone is not the answer of the
// dialog. It reads the field, so the dialog must still exist when this is called.
WorkFilter WorkFilterBuilder::built() const { return workBuilderApplied(_filter, _text->text()); }

// The rebuild deletes the widgets of the old sections at once. It must therefore not run inside a
// signal of one of them; chip clicks queue it, and typed ranges use setQuietly().
void WorkFilterBuilder::set(WorkFilter filter) {
    _filter = std::move(filter);
    build();
}

// Takes over a filter changed by typing. A full build() would delete the field under the cursor,
// so only the parts that depend on the range are brought up to date: the counter and the shortcut
// chips.
void WorkFilterBuilder::setQuietly(WorkFilter filter) {
    _filter = std::move(filter);
    refreshCounter();
    // The shortcut chips follow the fields' range without a rebuild.
    for (QPushButton *b : _sections->findChildren<QPushButton *>()) {
        const QString key = b->objectName();
        // Only the due and updated shortcuts carry this property; for other chips the value is
        // invalid and they are passed over.
        const QVariant choice = b->property("rangeChoice");
        if (!choice.isValid()) continue;
        bool selected = false;
        // The stored number alone does not say which of the two enums it belongs to, so the object
        // name's prefix decides whether it is compared with the due or the updated range.
        if (key.startsWith(QLatin1String("work-builder-due-")))
            selected = projects::workDueChoiceOf(_filter.due) == projects::WorkDueChoice(choice.toInt());
        else
            selected = workUpdatedChoiceOf(_filter.updated) == WorkUpdatedChoice(choice.toInt());
        // The full label is kept as a property because the button's own text may already hold a
        // tick or be cut short; starting from that text would add a second tick.
        const QString label = b->property("chipLabel").toString();
        b->setChecked(selected);
        QString text = label;
        // A button takes a single ampersand as a shortcut marker, so it is doubled to be shown:
        // "R&D" becomes "R&&D" and reads as "R&D" on the chip.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        b->setText(QFontMetrics(b->font()).elidedText(selected ? QStringLiteral("✓ ") + text : text, Qt::ElideRight, 200));
    }
}

void WorkFilterBuilder::refreshCounter() {
    _count->setText(AppLocalizations::of(this).workFilterConditions(workFilterConditionCount(_filter)));
}

// Follows sprints and releases while exactly one project is named. Going from [A] to [A, B] makes
// the id empty, which drops the subscriptions and both lists; going back to [A] follows them
// afresh.
void WorkFilterBuilder::followSingleProject() {
    const QString single = _filter.projects.size() == 1 ? _filter.projects.first() : QString();
    // build() calls this method and the subscriptions below call build(), so the early return is
    // what keeps an arrival from subscribing again without end.
    if (single == _planningProject) return;
    // Recorded before subscribing, so a build() that runs from a callback during the subscription
    // finds the project already followed and returns.
    _planningProject = single;
    // The old subscriptions end before the lists are emptied, so a late arrival for the former
    // project cannot fill them again.
    _planningSubs.clear();
    _sprints.clear();
    _releases.clear();
    if (single.isEmpty()) return;
    _planningSubs.push_back(followController<WorkListController<Sprint>>(
        _container, workSprintsProvider(single), this, [this](const WorkListController<Sprint> &c) {
            _sprints = c.state();
            build();
        }));
    _planningSubs.push_back(followController<WorkListController<Release>>(
        _container, workReleasesProvider(single), this, [this](const WorkListController<Release> &c) {
            _releases = c.state();
            build();
        }));
}

// Makes all sections anew from _filter and from what has arrived so far, then swaps them into the
// scroll area. It runs after chip clicks and arrivals alike, so nothing the user chose may be held
// only in a widget made here.
void WorkFilterBuilder::build() {
    followSingleProject();
    const AppLocalizations l = AppLocalizations::of(this);
    refreshCounter();
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("work-builder"));
    // Read before the swap, while the old sections still define the scroll range; on the first
    // build it is 0.
    const int scrolled = scroll && scroll->verticalScrollBar() ? scroll->verticalScrollBar()->value() : 0;
    // Parented at once, so what is built inside finds the texts.
    _sections = new QWidget(this);
    auto *column = new QVBoxLayout(_sections);
    column->setSpacing(6);
    QWidget *host = _sections;
    // Makes one chip and its click handler. The local lambda borrows this call's variables by
    // reference and must not be kept, while the handler holds its own copy of `change` because it
    // runs long after build() has returned.
    const auto chipOf = [&](const QString &suffix, const QString &label, bool selected, QColor dot,
                            std::function<void(WorkFilter &)> change) {
        QPushButton *b = workFilterChip(host, QStringLiteral("work-builder-") + suffix, label, selected, dot);
        // setQuietly() builds the chip's text again from this label.
        b->setProperty("chipLabel", label);
        connect(b, &QPushButton::clicked, this, [this, change] {
            // The copy is taken at the click and not when the chip is made, so a range typed in
            // between through setQuietly() is not lost.
            WorkFilter next = _filter;
            change(next);
            // Rebuilt once the click is done with the pressed chip.
            QMetaObject::invokeMethod(this, [this, next] { set(next); }, Qt::QueuedConnection);
        });
        return b;
    };
    // Adds a titled row of chips. The hint stands in for missing chips, so it appears only when
    // the list is empty and a text was given.
    const auto sectionOf = [&](const QString &title, const QList<QPushButton *> &chips, const QString &hint = {}) {
        projects::workFilterSection(column, host, title, chips);
        if (chips.isEmpty() && !hint.isEmpty()) {
            auto *h = new QLabel(hint, host);
            h->setObjectName(QStringLiteral("work-builder-hint"));
            setColorRole(h, RolePart::text, ColorRole::onSurfaceVariant);
            h->setWordWrap(true);
            column->addWidget(h);
        }
    };

    // Scope and the lookups of this build.
    // Archived projects search nothing: they are not offered.
    QList<Project> loaded;
    if (_projects)
        for (const Project &p : _projects->value())
            if (!p.archivedAt) loaded << p;
    // The projects whose types, statuses and labels are offered. With A, B and C loaded, a filter
    // naming none gives all three and one naming B gives B alone. A named project that is archived
    // or not loaded yet adds nothing.
    QList<Project> scope;
    for (const Project &p : loaded)
        if (_filter.projects.isEmpty() || _filter.projects.contains(p.id)) scope << p;
    // With two or more projects in scope, status and label chips carry the project key, since
    // different projects may use the same names.
    const bool several = scope.size() >= 2;
    // Set only when the one named project is also among the loaded ones. Sprints, releases and
    // custom fields hang on it, so they are not offered for an archived project even though its id
    // is in the filter.
    std::optional<Project> single;
    if (_filter.projects.size() == 1)
        for (const Project &p : loaded)
            if (p.id == _filter.projects.first()) single = p;
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    QList<MemberProfile> people;
    // The signed-in user is left out because the "me" chip stands for them; inactive members are
    // not offered.
    for (const MemberProfile &m : _members)
        if (m.active && m.userId != me.value_or(QString())) people << m;
    // Comparing lower-case names keeps "anna" next to "Anna" instead of placing capitals before
    // small letters.
    std::sort(people.begin(), people.end(), [](const MemberProfile &a, const MemberProfile &b) {
        return a.displayName.toLower() < b.displayName.toLower();
    });

    // Projects: naming or un-naming one trims the filter.
    QList<QPushButton *> projectChips;
    for (const Project &p : loaded) {
        const QString id = p.id;
        const QString channel = _channelNames.value(id);
        // A project with key WEB and channel site reads "WEB · #site"; without a known channel
        // name it reads "WEB".
        const QString label = channel.isEmpty() ? p.key : p.key + QStringLiteral(" · #") + channel;
        // Changing the projects can leave other conditions without a project they belong to, so
        // the whole filter goes through workBuilderWithProjects() with the configurations known at
        // the click.
        projectChips << chipOf(QStringLiteral("project-") + id, label, _filter.projects.contains(id), {},
                               [this, id](WorkFilter &f) { f = workBuilderWithProjects(f, workToggled(id, f.projects), _configs); });
    }
    sectionOf(l.workFilterProjects(), projectChips);

    QList<QPushButton *> categories;
    for (const WorkStatusCategory c : {WorkStatusCategory::notStarted, WorkStatusCategory::started,
                                       WorkStatusCategory::done, WorkStatusCategory::canceled}) {
        categories << chipOf(QStringLiteral("category-") + wireName(c), workCategoryName(l, c),
                             _filter.statusCategories.contains(c), workCategoryColor(c),
                             [c](WorkFilter &f) { f.statusCategories = toggledIn(c, f.statusCategories); });
    }
    sectionOf(l.workFilterCategory(), categories);

    // Types: the active ones of every loaded scope configuration, once each.
    QList<QPushButton *> types;
    QSet<QString> seenTypes;
    for (const Project &p : scope) {
        const auto config = _configs.constFind(p.id);
        // A configuration that has not arrived is skipped, not waited for; its arrival runs
        // build() again and adds the chips.
        if (config == _configs.constEnd()) continue;
        for (const WorkItemType &t : config->activeTypes()) {
            // Projects in scope can share a type; without this test the same id would get two
            // chips with the same object name.
            if (seenTypes.contains(t.id)) continue;
            seenTypes.insert(t.id);
            const QString id = t.id;
            // A blank name falls back to the localized name for the type's system key, and if that
            // gives nothing, to the general word for the type field, so the chip is never left
            // without text by a blank name.
            QString name = t.name.trimmed().isEmpty() ? workTypeSystemName(l, t.systemKey.value_or(QString())).value_or(l.workCommonFieldType())
                                                      : t.name;
            types << chipOf(QStringLiteral("type-") + id, name, _filter.types.contains(id), workTypeColor(&t),
                            [id](WorkFilter &f) { f.types = workToggled(id, f.types); });
        }
    }
    // Left out entirely while no type is known, title included, unlike the status section, which
    // stays and can show a hint.
    if (!types.isEmpty()) sectionOf(l.workCommonFieldType(), types);

    QList<QPushButton *> statuses;
    if (!_filter.projects.isEmpty()) {
        for (const Project &p : scope) {
            const auto config = _configs.constFind(p.id);
            if (config == _configs.constEnd()) continue;
            // One chip stands for a slot, which can hold several statuses. The first status gives
            // the chip its name, colour and key, so a slot must hold at least one.
            for (const WorkStatusSlot &slot : workStatusSlots(*config)) {
                const WorkflowStatus &first = slot.statuses.first();
                bool selected = false;
                // One status of the slot in the filter is enough to show the chip as chosen, so a
                // filter naming only part of a slot is still visible here.
                for (const WorkflowStatus &s : slot.statuses) selected = selected || _filter.statuses.contains(s.id);
                const QString name = several ? p.key + QStringLiteral(" · ") + workStatusName(l, first) : workStatusName(l, first);
                // The handler keeps its own copy of the slot, as the configuration it came from
                // can be replaced before the click.
                statuses << chipOf(QStringLiteral("status-") + first.id, name, selected,
                                   workStatusColor(&first, first.category),
                                   [slot](WorkFilter &f) { f.statuses = workToggledStatuses(f.statuses, slot); });
            }
        }
    }
    // The hint explains an empty row only when no project is named; with a project named, an empty
    // row just means there are no statuses to show yet.
    sectionOf(l.workCommonFieldStatus(), statuses, _filter.projects.isEmpty() ? l.workFilterPickProjectFirst() : QString());

    // People: me, (for assignees) nobody, then the active members by name.
    const auto peopleChips = [&](const QString &prefix, bool withNone, bool reporter) {
        // Serves assignees and reporters, with `reporter` choosing the list that is read and
        // changed. The words "me" and "none" are stored in that same list beside user ids, so they
        // can be combined with people.
        QList<QPushButton *> chips;
        const auto one = [&](const QString &suffix, const QString &label, const QString &value) {
            const QStringList &current = reporter ? _filter.reporters : _filter.assignees;
            chips << chipOf(prefix + suffix, label, current.contains(value), {}, [value, reporter](WorkFilter &f) {
                QStringList &list = reporter ? f.reporters : f.assignees;
                list = workToggled(value, list);
            });
        };
        one(QStringLiteral("-me"), l.workViewBarFilterMe(), QStringLiteral("me"));
        if (withNone) one(QStringLiteral("-none"), l.workCommonUnassigned(), QStringLiteral("none"));
        for (const MemberProfile &m : people) one(QStringLiteral("-") + m.userId, m.displayName, m.userId);
        return chips;
    };
    sectionOf(l.workCommonFieldAssignee(), peopleChips(QStringLiteral("assignee"), true, false));
    sectionOf(l.workCommonFieldReporter(), peopleChips(QStringLiteral("reporter"), false, true));

    QList<QPushButton *> priorities;
    for (const WorkPriority p :
         {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low, WorkPriority::none}) {
        priorities << chipOf(QStringLiteral("priority-") + wireName(p), workPriorityName(l, p),
                             _filter.priorities.contains(p), {},
                             [p](WorkFilter &f) { f.priorities = toggledIn(p, f.priorities); });
    }
    sectionOf(l.workCommonFieldPriority(), priorities);

    // Label ids come from a project's own configuration, so labels are offered once the filter
    // names a project, and the section is left out otherwise.
    if (!_filter.projects.isEmpty()) {
        QList<QPushButton *> labels;
        for (const Project &p : scope) {
            const auto config = _configs.constFind(p.id);
            if (config == _configs.constEnd()) continue;
            for (const Label &label : config->labels) {
                const QString id = label.id;
                // The chips show and change the "any of" list alone. Labels required together
                // under `all` are not shown as chosen, but a click keeps them.
                const bool selected = _filter.labels && _filter.labels->any.contains(id);
                labels << chipOf(QStringLiteral("label-") + id, several ? p.key + QStringLiteral(" · ") + isolatedName(label.name) : label.name,
                                 selected, {}, [id](WorkFilter &f) {
                                     WorkLabelCondition c = f.labels.value_or(WorkLabelCondition{});
                                     c.any = workToggled(id, c.any);
                                     // The condition is removed only when both lists are empty.
                                     // With any [x] and all [], clicking x clears it; with any [x]
                                     // and all [y], the condition stays and holds y.
                                     if (c.any.isEmpty() && c.all.isEmpty()) f.labels.reset();
                                     else f.labels = c;
                                 });
            }
        }
        sectionOf(l.workCommonFieldLabels(), labels);
    }

    // Sprint and fix version: one choice; the chosen chip again clears it.
    const auto single_ = [&](const QString &suffix, const QString &label, const QString &value, bool release) {
        const std::optional<QString> &current = release ? _filter.release : _filter.sprint;
        return chipOf(suffix, label, current == value, {}, [value, release](WorkFilter &f) {
            std::optional<QString> &field = release ? f.release : f.sprint;
            if (field == value) field.reset();
            else field = value;
        });
    };
    QList<QPushButton *> sprints{
        single_(QStringLiteral("sprint-active"), l.workFilterActiveSprint(), QStringLiteral("active"), false),
        single_(QStringLiteral("sprint-none"), l.workFilterNoSprint(), QStringLiteral("none"), false)};
    // A sprint belongs to one project, so named sprints need a single one; completed sprints are
    // not offered. The "active" and "none" chips do not depend on a project and stay available.
    if (single)
        for (const Sprint &s : _sprints)
            if (s.state != SprintState::completed) sprints << single_(QStringLiteral("sprint-") + s.id, s.name, s.id, false);
    sectionOf(l.workCommonFieldSprint(), sprints);
    QList<QPushButton *> releases{single_(QStringLiteral("release-none"), l.workFilterNoRelease(), QStringLiteral("none"), true)};
    // Named releases follow the same rule as sprints, and only those still unreleased are offered.
    if (single)
        for (const Release &r : _releases)
            if (r.status == ReleaseStatus::unreleased)
                releases << single_(QStringLiteral("release-") + r.id, r.name, r.id, true);
    sectionOf(l.workCommonFieldFixVersion(), releases);

    // Due date and updated: shortcuts, then the two fields.
    QList<QPushButton *> dues;
    for (const projects::WorkDueChoice choice :
         {projects::WorkDueChoice::overdue, projects::WorkDueChoice::week, projects::WorkDueChoice::month}) {
        // Worked out when the chip is made and captured by its handler, so the click stores this
        // very range and a second click recognises it as equal and clears it.
        const WorkDateRange range = projects::workDueChoiceRange(choice);
        const QString label = choice == projects::WorkDueChoice::overdue ? l.workFilterOverdue()
                              : choice == projects::WorkDueChoice::week  ? l.workFilterDueWeek()
                                                                         : l.workFilterDueMonth();
        QPushButton *b = chipOf(QStringLiteral("due-") + projects::workDueChoiceName(choice), label,
                                projects::workDueChoiceOf(_filter.due) == choice, {}, [range](WorkFilter &f) {
                                    if (f.due == range) f.due.reset();
                                    else f.due = range;
                                });
        // Marks the chip for setQuietly(), which compares this number with the range being typed
        // and ticks or unticks the chip without a rebuild.
        b->setProperty("rangeChoice", int(choice));
        dues << b;
    }
    sectionOf(l.workCommonFieldDueDate(), dues);
    // Created with the current range, so a shortcut click, which rebuilds the sections, also shows
    // its dates in these fields.
    auto *dueFields = new WorkDateRangeFields(QStringLiteral("work-builder-due"), _filter.due, host);
    connect(dueFields, &WorkDateRangeFields::changed, this, [this](const std::optional<WorkDateRange> &range) {
        // Starts from the filter as it is now, since _filter may have changed through another
        // field while this widget stayed in place.
        WorkFilter next = _filter;
        next.due = range;
        setQuietly(next);
    });
    column->addWidget(dueFields);
    QList<QPushButton *> updates;
    for (const WorkUpdatedChoice choice : {WorkUpdatedChoice::week, WorkUpdatedChoice::month}) {
        const WorkDateRange range = workUpdatedChoiceRange(choice);
        QPushButton *b = chipOf(QStringLiteral("updated-") + workUpdatedChoiceName(choice),
                                choice == WorkUpdatedChoice::week ? l.workFilterUpdatedWeek() : l.workFilterUpdatedMonth(),
                                workUpdatedChoiceOf(_filter.updated) == choice, {}, [range](WorkFilter &f) {
                                    if (f.updated == range) f.updated.reset();
                                    else f.updated = range;
                                });
        // The same mark as on the due chips; their numbers may coincide, and the object name tells
        // them apart.
        b->setProperty("rangeChoice", int(choice));
        updates << b;
    }
    sectionOf(l.workFilterUpdated(), updates);
    auto *updatedFields = new WorkDateRangeFields(QStringLiteral("work-builder-updated"), _filter.updated, host);
    connect(updatedFields, &WorkDateRangeFields::changed, this, [this](const std::optional<WorkDateRange> &range) {
        WorkFilter next = _filter;
        next.updated = range;
        setQuietly(next);
    });
    column->addWidget(updatedFields);

    sectionOf(l.schedulePanelRowMenu(), {chipOf(QStringLiteral("watching"), l.workFilterWatching(), _filter.watching == true, {},
                                                [](WorkFilter &f) {
                                                    // Switching the chip off removes the condition.
                                                    // Storing false instead would leave a condition set
                                                    // in the filter, not the absence of one.
                                                    if (f.watching == true) f.watching.reset();
                                                    else f.watching = true;
                                                })});

    // The single project's live custom fields.
    if (single && _configs.contains(single->id)) {
        // A reference into _configs, good as long as the map is not changed. That holds within
        // build(), but the click handlers run later and so capture copies of what they need.
        const ProjectConfig &config = _configs[single->id];
        for (const CustomFieldDef &field : config.fields) {
            if (field.archivedAt) continue;
            const QString F = QStringLiteral("cf-") + field.id;
            const QString fieldId = field.id;
            // A null result means the filter has no condition on this field; an empty condition
            // then takes its place, so the code below needs no special case.
            const WorkCustomCondition *found = _filter.custom.find(fieldId);
            const WorkCustomCondition current = found ? *found : WorkCustomCondition{};
            // Puts one field's condition into the filter and leaves those of the other fields as
            // they are. From conditions on [a, b, c], a new one for b gives [a, b, c] with b in
            // its place, an empty one gives [a, c], and one for d gives [a, b, c, d].
            const auto store = [fieldId](WorkFilter &f, const WorkCustomCondition &c) {
                WorkCustomConditions next;
                for (const auto &[id, condition] : f.custom.entries())
                    if (id != fieldId) next.set(id, condition);
                // `next` already holds the other fields' conditions. For an empty condition that
                // is the result, so clearing a field removes its entry instead of keeping an empty
                // one.
                if (!c.isEmpty()) {
                    // Keep the field's place when it had one.
                    WorkCustomConditions ordered;
                    bool placed = false;
                    for (const auto &[id, condition] : f.custom.entries()) {
                        if (id == fieldId) {
                            ordered.set(id, c);
                            placed = true;
                        } else {
                            ordered.set(id, condition);
                        }
                    }
                    // The field had no condition before, so it goes after the existing ones.
                    if (!placed) ordered.set(fieldId, c);
                    next = ordered;
                }
                f.custom = next;
            };
            QList<QPushButton *> chips;
            switch (field.kind) {
            case CustomFieldKind::singleSelect:
            case CustomFieldKind::multiSelect: {
                QList<std::pair<QString, QString>> values;
                for (const CustomFieldOption &o : field.options) values.append({o.id, o.label});
                // The extra choice for items without a value is stored as the word "none" among
                // the option ids.
                values.append({QStringLiteral("none"), l.workFilterNotSet()});
                for (const auto &[value, label] : values) {
                    // The loop's names refer into `values`, which ends with this case; the handler
                    // needs a copy of its own.
                    const QString v = value;
                    chips << chipOf(F + QStringLiteral("-") + v, label, current.inValues.contains(v), {},
                                    [current, v, store](WorkFilter &f) {
                                        WorkCustomCondition c = current;
                                        c.inValues = workToggled(v, c.inValues);
                                        store(f, c);
                                    });
                }
                sectionOf(field.name, chips);
                break;
            }
            case CustomFieldKind::member:
            case CustomFieldKind::multiMember: {
                // Fields with several members store the choice under `contains`, fields with one
                // member under `isValues`. The chip and its handler must use the same list, or a
                // click would not show.
                const bool multi = field.kind == CustomFieldKind::multiMember;
                QList<std::pair<QString, QString>> values{{QStringLiteral("me"), l.workViewBarFilterMe()},
                                                          {QStringLiteral("none"), l.workFilterNotSet()}};
                for (const MemberProfile &m : people) values.append({m.userId, m.displayName});
                for (const auto &[value, label] : values) {
                    const QString v = value;
                    const QStringList &list = multi ? current.contains : current.isValues;
                    chips << chipOf(F + QStringLiteral("-") + v, label, list.contains(v), {},
                                    [current, v, multi, store](WorkFilter &f) {
                                        WorkCustomCondition c = current;
                                        QStringList &target = multi ? c.contains : c.isValues;
                                        target = workToggled(v, target);
                                        store(f, c);
                                    });
                }
                sectionOf(field.name, chips);
                break;
            }
            case CustomFieldKind::checkbox: {
                // Two chips cover three states: checked, unchecked and no condition. Clicking the
                // chosen one stores an empty condition and so removes it; clicking the other
                // replaces it, so both are never chosen together.
                chips << chipOf(F + QStringLiteral("-checked"), l.workFilterChecked(), current.checked == true, {},
                                [current, store](WorkFilter &f) {
                                    WorkCustomCondition c;
                                    if (current.checked != true) c.checked = true;
                                    store(f, c);
                                });
                // An unset optional does not equal false, so without a condition this chip is not
                // shown as chosen.
                chips << chipOf(F + QStringLiteral("-unchecked"), l.workFilterUnchecked(), current.checked == false, {},
                                [current, store](WorkFilter &f) {
                                    WorkCustomCondition c;
                                    if (current.checked != false) c.checked = false;
                                    store(f, c);
                                });
                sectionOf(field.name, chips);
                break;
            }
            case CustomFieldKind::number: {
                // Called for its title alone; the two number fields follow below it.
                sectionOf(field.name, {});
                auto *range = new WorkNumberRange(QStringLiteral("work-builder-") + F, current.min, current.max, host);
                connect(range, &WorkNumberRange::changed, this,
                        [this, fieldId, store](std::optional<double> min, std::optional<double> max) {
                            // Looked up at the time of the edit, not taken from `current`: this
                            // widget outlives its own changes, because setQuietly() does not
                            // rebuild, and the copy from the build would soon be out of date.
                            const WorkCustomCondition *had = _filter.custom.find(fieldId);
                            WorkCustomCondition c = had ? *had : WorkCustomCondition{};
                            c.min = min;
                            c.max = max;
                            // A number condition carries no date bounds, so any that came with the
                            // old condition are dropped.
                            c.after.reset();
                            c.before.reset();
                            WorkFilter next = _filter;
                            store(next, c);
                            setQuietly(next);
                        });
                column->addWidget(range);
                break;
            }
            case CustomFieldKind::date: {
                sectionOf(field.name, {});
                std::optional<WorkDateRange> shown;
                // One bound is enough for a range, so an open one such as "from this day on" is
                // shown with the other field empty.
                if (current.after || current.before) shown = WorkDateRange{current.after, current.before};
                auto *range = new WorkDateRangeFields(QStringLiteral("work-builder-") + F, shown, host);
                connect(range, &WorkDateRangeFields::changed, this,
                        [this, store](const std::optional<WorkDateRange> &r) {
                            // Starts from an empty condition, so only the date bounds end up in
                            // it. When both fields are cleared, r is empty, the condition stays
                            // empty and store() removes the entry.
                            WorkCustomCondition c;
                            if (r) {
                                c.after = r->after;
                                c.before = r->before;
                            }
                            WorkFilter next = _filter;
                            store(next, c);
                            setQuietly(next);
                        });
                column->addWidget(range);
                break;
            }
            case CustomFieldKind::text:
            // These kinds get no section. A condition the filter already has on such a field is
            // not touched here and stays in the result.
            case CustomFieldKind::url: break;
            }
        }
    }
    column->addStretch();
    // The scroll area deletes the sections it showed before.
    if (scroll) {
        scroll->setWidget(_sections);
        QPointer<QScrollArea> guard(scroll);
        // The new sections have no scroll range until they are laid out, and a value set now would
        // be cut to the old limits. Waiting for the next turn of the event loop lets the position
        // take effect.
        QTimer::singleShot(0, scroll, [guard, scrolled] {
            if (guard) guard->verticalScrollBar()->setValue(scrolled);
        });
    }
    projects::traceKeyedLater(this, QStringLiteral("work-builder"));
}

// Opens the dialog over `context` and yields the edited filter on Apply, or an empty optional on
// cancel or close. The filter and the id are taken by value because a coroutine can outlive its
// caller's variables. `context` and `container` are used at once and must not be null.
QCoro::Task<std::optional<WorkFilter>> showWorkFilterBuilder(QWidget *context, ProviderContainer *container,
                                                            WorkFilter filter, QString orgId) {
    // The dialog deletes itself on close, so it is held by a pointer that turns null then instead
    // of dangling.
    QPointer<WorkFilterBuilder> builder = new WorkFilterBuilder(*container, std::move(filter), std::move(orgId), context);
    builder->setAttribute(Qt::WA_DeleteOnClose);
    QWidget *window = context->window();
    if (projects::workFilterEditorIsSheet(window->width())) {
        // A narrow window: the whole window, as the project filter editor does.
        builder->setProperty("sheet", true);
        builder->resize(window->size());
    } else {
        // On a wider window the size is capped at 680 by 760 and never exceeds the window: one of
        // 1200 by 700 gives a dialog of 680 by 700.
        builder->setMaximumSize(680, 760);
        builder->resize(std::min(680, window->width()), std::min(760, window->height()));
    }
    // The answer is taken as the dialog finishes: deleted on close, it may be gone before a
    // queued wake-up, so the wake-up comes from a timer of this flow.
    auto built = std::make_shared<std::optional<WorkFilter>>();
    // Lives in the coroutine's frame and is also the context of the connection below, so the
    // handler cannot run after the frame, and with it the timer, is gone.
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(builder, &QDialog::finished, &wake, [built, b = builder.data(), &wake](int result) {
        // The dialog still exists while it reports its result, so the text field can be read here.
        // Any other result leaves the shared answer empty.
        if (result == QDialog::Accepted) *built = b->built();
        // A zero timeout resumes the coroutine from the event loop, not from within the dialog's
        // own signal, so the caller's code does not run while the dialog is still closing.
        wake.start(0);
    });
    // open() returns at once and runs no event loop of its own, so the wait below is reached
    // before the user can answer. The handler is connected beforehand so that no result is missed.
    builder->open();
    projects::traceKeyedLater(builder, QStringLiteral("work-builder"));
    co_await nextSignal(&wake, &QTimer::timeout);
    // Read from the shared value and not from the dialog, which may be deleted by now.
    const std::optional<WorkFilter> answer = *built;
    co_return answer;
}

}  // namespace vantery::work_hub
