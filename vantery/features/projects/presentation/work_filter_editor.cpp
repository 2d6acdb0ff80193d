/*
 * Builds a modal dialog in which a filter is edited as toggle chips, plus a small dialog that
 * names a view and sets its shared flag. The editor works on its own copy of the filter: a chip
 * press changes a copy of that copy, and set() stores the result and rebuilds the chips from it,
 * so what is shown follows from the stored filter. The caller hears of the edits when Apply is
 * pressed; cancelling drops them. The free functions at the top hold the rules on plain values,
 * such as toggling, counting, clearing and the due ranges, and need no widget.
 */
#include "vantery/features/projects/presentation/work_filter_editor.h"

#include <QtCore/QPointer>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/status_slots.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/projects/presentation/projects_trace.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::projects {

using namespace vantery::work;

// The bounds are relative to today rather than fixed dates, so a stored shortcut still equals the
// same choice on a later day. Overdue has no lower bound and leaves today out. Week runs from day
// 0 up to but not including day 7, which is today and the six days after it; month is 30 days, not
// a calendar month.
WorkDateRange workDueChoiceRange(WorkDueChoice choice) {
    // Bounds as the filter reads them: from `after` on, up to but not including `before`.
    const WorkDateBound today(WorkRelativeDate{0, WorkDateUnit::day});
    // With no default label, a compiler can warn when a new choice is added without a range. The
    // empty range after the switch is reached only by a value outside the enum.
    switch (choice) {
    case WorkDueChoice::overdue: return WorkDateRange{std::nullopt, today};
    case WorkDueChoice::week: return WorkDateRange{today, WorkDateBound(WorkRelativeDate{7, WorkDateUnit::day})};
    case WorkDueChoice::month: return WorkDateRange{today, WorkDateBound(WorkRelativeDate{30, WorkDateUnit::day})};
    }
    return {};
}

// A fixed word for the chip's key, as in "work-filter-due-week". It is not translated; build()
// picks the visible label separately.
QString workDueChoiceName(WorkDueChoice choice) {
    switch (choice) {
    case WorkDueChoice::overdue: return QStringLiteral("overdue");
    case WorkDueChoice::week: return QStringLiteral("week");
    case WorkDueChoice::month: return QStringLiteral("month");
    }
    return {};
}

// Compares whole ranges. No range and a range of another length, say today up to day 14, both give
// nullopt, so in either case build() shows none of the three due chips as selected.
std::optional<WorkDueChoice> workDueChoiceOf(const std::optional<WorkDateRange> &range) {
    if (!range) return std::nullopt;
    for (const WorkDueChoice choice : {WorkDueChoice::overdue, WorkDueChoice::week, WorkDueChoice::month})
        if (workDueChoiceRange(choice) == *range) return choice;
    return std::nullopt;
}

// Each test adds 0 or 1, whatever the length of the list behind it. A filter with two assignees, a
// label condition and two custom entries counts 1 + 1 + 2 = 4.
int workFilterConditionCount(const WorkFilter &f) {
    int n = 0;
    n += !f.projects.isEmpty();
    n += !f.types.isEmpty();
    n += !f.statusCategories.isEmpty();
    n += !f.statuses.isEmpty();
    n += !f.assignees.isEmpty();
    n += !f.reporters.isEmpty();
    // Presence counts here, not the value: a stored false is a condition too, although the
    // watching chip is then shown unselected.
    n += f.watching.has_value();
    n += f.labels.has_value();
    n += !f.priorities.isEmpty();
    n += f.sprint.has_value();
    n += f.release.has_value();
    n += f.due.has_value();
    n += f.updated.has_value();
    n += int(f.custom.size());
    return n;
}

// Starts from an empty filter and copies back what must survive, so a condition added to
// WorkFilter later is cleared without a change here. Anything else that should outlive Clear has
// to be copied explicitly.
WorkFilter workFilterCleared(const WorkFilter &filter) {
    WorkFilter cleared;
    cleared.text = filter.text;
    cleared.unknownKeys = filter.unknownKeys;
    return cleared;
}

// Works on a copy and keeps the order of the other values. Toggling "me" turns [none, me] into
// [none], and [none] into [none, me]. Duplicates of the value go together, so one press is enough
// to switch it off.
QStringList workToggled(const QString &value, const QStringList &list) {
    if (list.contains(value)) {
        QStringList out = list;
        out.removeAll(value);
        return out;
    }
    return list + QStringList{value};
}

bool workFilterEditorIsSheet(int windowWidth) { return windowWidth < 600; }

// A chip: a checkable button with an optional leading dot.
QPushButton *workFilterChip(QWidget *parent, const QString &key, const QString &label, bool selected, QColor dot) {
    auto *b = new QPushButton(parent);
    b->setObjectName(key);
    b->setCheckable(true);
    b->setChecked(selected);
    // Names from other people stay plain: a button shows no markup, "&" is doubled.
    QString text = label;
    // Qt takes a single "&" in a button's text as the mark of a shortcut key, so "R&D" would lose
    // its ampersand without the doubling.
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // The check mark shows the choice on every chip: this style draws checked buttons as plain ones.
    if (selected) text = QStringLiteral("✓ ") + text;
    // Shortened after the check mark is put in front, so a long name loses its end and not the
    // mark. The 200 pixels cover the text alone, without the dot.
    b->setText(QFontMetrics(b->font()).elidedText(text, Qt::ElideRight, 200));
    // The default QColor is invalid, which is how a caller asks for a chip without a dot.
    if (dot.isValid()) {
        QPixmap pm(8, 8);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        p.drawEllipse(QRectF(0, 0, 8, 8));
        // Painting must be finished before the pixmap is handed to the icon, hence the explicit
        // end() instead of waiting for the painter's destructor.
        p.end();
        b->setIcon(QIcon(pm));
        b->setIconSize(QSize(8, 8));
    }
    return b;
}

// A section: its title over its chips, wrapped in rows of at most four.
void workFilterSection(QVBoxLayout *column, QWidget *parent, const QString &title, const QList<QPushButton *> &chips) {
    auto *t = new QLabel(title, parent);
    // Left to itself a QLabel guesses the format and would render a title that looks like markup
    // as rich text.
    t->setTextFormat(Qt::PlainText);
    QFont bold = t->font();
    bold.setWeight(QFont::DemiBold);
    t->setFont(bold);
    column->addWidget(t);
    QHBoxLayout *row = nullptr;
    for (int i = 0; i < chips.size(); ++i) {
        // A new row opens at every fourth chip, and the stretch closing each row keeps its chips
        // to the leading side at their own width. With six chips, rows open at 0 and 4, and
        // stretches follow chips 3 and 5. An empty list leaves just the title.
        if (i % 4 == 0) {
            row = new QHBoxLayout;
            row->setSpacing(8);
            column->addLayout(row);
        }
        row->addWidget(chips[i]);
        if (i % 4 == 3 || i == chips.size() - 1) row->addStretch();
    }
}


namespace {

// The counterpart of workToggled for lists of enum values, with the same rule: present means
// remove, absent means append.
template <class T>
QList<T> toggledValue(const T &value, const QList<T> &list) {
    QList<T> out = list;
    if (out.contains(value)) out.removeAll(value);
    else out.append(value);
    return out;
}

// The editor's chips, keyed under its own prefix.
QPushButton *chip(QWidget *parent, const QString &suffix, const QString &label, bool selected, QColor dot = {}) {
    return workFilterChip(parent, QStringLiteral("work-filter-") + suffix, label, selected, dot);
}

void section(QVBoxLayout *column, QWidget *parent, const QString &title, const QList<QPushButton *> &chips) {
    workFilterSection(column, parent, title, chips);
}

}  // namespace

// _filter is copied from the member _in, not from the parameter, which has been moved from by
// then. This relies on _in being declared before _filter in the class, since members are
// initialised in that order.
WorkFilterEditor::WorkFilterEditor(WorkFilterEditorInputs inputs, bool sheet, QWidget *parent)
    : QDialog(parent), _in(std::move(inputs)), _filter(_in.filter), _sheet(sheet) {
    setObjectName(QStringLiteral("work-filter-dialog"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    setWindowTitle(l.workViewBarFilterTitle());
    auto *column = new QVBoxLayout(this);
    auto *title = new QLabel(l.workViewBarFilterTitle(), this);
    QFont big = title->font();
    big.setPixelSize(18);
    title->setFont(big);
    column->addWidget(title);
    auto *scroll = new QScrollArea(this);
    // build() finds the scroll area by this name, so the two strings must stay equal.
    scroll->setObjectName(QStringLiteral("work-filter-editor"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // An empty placeholder; the build() call at the end of the constructor replaces it with the
    // real sections.
    _sections = new QWidget;
    scroll->setWidget(_sections);
    column->addWidget(scroll, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *clear = new QPushButton(l.workViewBarFilterClear(), this);
    clear->setObjectName(QStringLiteral("work-filter-clear"));
    clear->setFlat(true);
    auto *cancel = new QPushButton(l.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("work-filter-cancel"));
    cancel->setFlat(true);
    auto *apply = new QPushButton(l.workFilterApply(), this);
    apply->setObjectName(QStringLiteral("work-filter-apply"));
    apply->setDefault(true);
    for (QPushButton *b : {clear, cancel, apply}) buttons->addWidget(b);
    column->addLayout(buttons);
    // Clear can rebuild at once, unlike the chips: its button stands outside the scroll area and
    // survives the rebuild. The dialog stays open, so clearing too takes effect for the caller
    // only on Apply.
    connect(clear, &QPushButton::clicked, this, [this] { set(workFilterCleared(_filter)); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    build();
}

// After construction, changes to _filter go through here, which keeps the chips and the filter in
// step.
void WorkFilterEditor::set(WorkFilter filter) {
    _filter = std::move(filter);
    build();
}

// Makes every section anew from _filter instead of updating single chips. The checked state a
// click gave the old button is discarded with it; the new chip takes its state from the filter.
// Conditions with no chip here stay in _filter untouched.
void WorkFilterEditor::build() {
    const AppLocalizations l = AppLocalizations::of(this);
    QWidget *old = _sections;
    auto *scroll = findChild<QScrollArea *>(QStringLiteral("work-filter-editor"));
    _sections = new QWidget;
    auto *column = new QVBoxLayout(_sections);
    column->setSpacing(6);
    QWidget *host = _sections;
    // Wires a chip to a change of the filter. The change is captured by value because it runs long
    // after build() has returned. Rebuilding deletes the pressed button, so doing it inside its
    // own clicked signal would destroy the sender while it is still emitting.
    const auto toggle = [this](QPushButton *b, std::function<void(WorkFilter &)> change) {
        connect(b, &QPushButton::clicked, this, [this, change] {
            WorkFilter next = _filter;
            change(next);
            // Rebuilt after the click has finished with the pressed button.
            QMetaObject::invokeMethod(this, [this, next] { set(next); }, Qt::QueuedConnection);
        });
        return b;
    };

    // 1. Assignee.
    QList<QPushButton *> assignees;
    // Capturing by reference is fine for this helper, which is called only while build() runs. The
    // inner change outlives it and so takes its own copy of the value.
    const auto assigneeChip = [&](const QString &suffix, const QString &label, const QString &value) {
        assignees << toggle(chip(host, suffix, label, _filter.assignees.contains(value)),
                            [value](WorkFilter &f) { f.assignees = workToggled(value, f.assignees); });
    };
    // The words "me" and "none" are stored in the same list as user ids, so they can be combined
    // freely with named people.
    assigneeChip(QStringLiteral("assignee-me"), l.workViewBarFilterMe(), QStringLiteral("me"));
    assigneeChip(QStringLiteral("assignee-none"), l.workCommonUnassigned(), QStringLiteral("none"));
    QList<MemberProfile> people;
    for (const MemberProfile &m : _in.members)
        if (m.active && m.userId != _in.currentUserId.value_or(QString())) people << m;
    // The members come from a hash, which has no useful order of its own. Lowering both names
    // sorts "anna" before "Bob".
    std::sort(people.begin(), people.end(), [](const MemberProfile &a, const MemberProfile &b) {
        return a.displayName.toLower() < b.displayName.toLower();
    });
    for (const MemberProfile &m : people) assigneeChip(QStringLiteral("assignee-") + m.userId, m.displayName, m.userId);
    section(column, host, l.workCommonFieldAssignee(), assignees);

    // 2. Status category.
    QList<QPushButton *> categories;
    for (const WorkStatusCategory c : {WorkStatusCategory::notStarted, WorkStatusCategory::started,
                                       WorkStatusCategory::done, WorkStatusCategory::canceled}) {
        categories << toggle(chip(host, QStringLiteral("category-") + wireName(c), workCategoryName(l, c),
                                  _filter.statusCategories.contains(c), workCategoryColor(c)),
                             [c](WorkFilter &f) { f.statusCategories = toggledValue(c, f.statusCategories); });
    }
    section(column, host, l.workFilterCategory(), categories);

    // Without a project config the status and type sections are left out, as are the labels
    // further down. Conditions already set on them stay in the filter and go back to the caller on
    // Apply.
    if (_in.config) {
        const ProjectConfig &config = *_in.config;
        // 3. Status, one chip per slot.
        if (!config.statuses.isEmpty()) {
            QList<QPushButton *> statuses;
            // One chip can stand for several statuses. It takes its key, name and colour from the
            // slot's first status, so a slot must hold at least one.
            for (const WorkStatusSlot &slot : workStatusSlots(config)) {
                const WorkflowStatus &first = slot.statuses.first();
                bool selected = false;
                // One match is enough: for a slot of statuses a and b, a filter naming only b
                // still shows the chip selected.
                for (const WorkflowStatus &s : slot.statuses) selected = selected || _filter.statuses.contains(s.id);
                statuses << toggle(chip(host, QStringLiteral("status-") + first.id, workStatusName(l, first), selected,
                                        workStatusColor(&first, first.category)),
                                   [slot](WorkFilter &f) { f.statuses = workToggledStatuses(f.statuses, slot); });
            }
            section(column, host, l.workCommonFieldStatus(), statuses);
        }
        // 4. Type.
        if (!config.types.isEmpty()) {
            QList<QPushButton *> types;
            for (const WorkItemType &t : config.types) {
                const QString id = t.id;
                types << toggle(chip(host, QStringLiteral("type-") + id, workTypeName(l, t), _filter.types.contains(id),
                                     workTypeColor(&t)),
                                [id](WorkFilter &f) { f.types = workToggled(id, f.types); });
            }
            section(column, host, l.workCommonFieldType(), types);
        }
    }

    // 5. Priority.
    QList<QPushButton *> priorities;
    for (const WorkPriority p :
         {WorkPriority::urgent, WorkPriority::high, WorkPriority::medium, WorkPriority::low, WorkPriority::none}) {
        priorities << toggle(chip(host, QStringLiteral("priority-") + wireName(p), workPriorityName(l, p),
                                  _filter.priorities.contains(p)),
                             [p](WorkFilter &f) { f.priorities = toggledValue(p, f.priorities); });
    }
    section(column, host, l.workCommonFieldPriority(), priorities);

    // 6. Labels: toggles in "any", "all" kept.
    if (_in.config && !_in.config->labels.isEmpty()) {
        QList<QPushButton *> labels;
        for (const Label &label : _in.config->labels) {
            const QString id = label.id;
            // Only "any" decides the check mark. A label found in "all" alone is shown unselected,
            // and pressing it adds it to "any" as well.
            const bool selected = _filter.labels && _filter.labels->any.contains(id);
            labels << toggle(chip(host, QStringLiteral("label-") + id, label.name, selected), [id](WorkFilter &f) {
                WorkLabelCondition c = f.labels.value_or(WorkLabelCondition{});
                c.any = workToggled(id, c.any);
                // The condition is removed once both lists are empty, because
                // workFilterConditionCount counts its mere presence. Switching off the last "any"
                // label while "all" still holds one keeps the condition.
                if (c.any.isEmpty() && c.all.isEmpty()) f.labels.reset();
                else f.labels = c;
            });
        }
        section(column, host, l.workCommonFieldLabels(), labels);
    }

    // 7 and 8. Sprint and fix version: one choice each; pressing the chosen one clears it. A
    // filter naming a sprint or release not offered keeps it until another chip is pressed.
    const auto single = [&](const QString &suffix, const QString &label, const QString &value, bool release) {
        // One helper serves both fields, and the flag picks which one is read here and written on
        // a click. An unset field equals no value, so then no chip is selected.
        const std::optional<QString> &current = release ? _filter.release : _filter.sprint;
        return toggle(chip(host, suffix, label, current == value), [value, release](WorkFilter &f) {
            std::optional<QString> &field = release ? f.release : f.sprint;
            // With "active" set, pressing "none" replaces it, and pressing "none" again leaves the
            // field unset. "none" is a condition of its own, not the absence of one.
            if (field == value) field.reset();
            else field = value;
        });
    };
    if (_in.project && _in.project->sprintsEnabled) {
        QList<QPushButton *> sprints{
            single(QStringLiteral("sprint-active"), l.workFilterActiveSprint(), QStringLiteral("active"), false),
            single(QStringLiteral("sprint-none"), l.workFilterNoSprint(), QStringLiteral("none"), false)};
        for (const Sprint &sprint : _in.sprints)
            if (sprint.state != SprintState::completed)
                sprints << single(QStringLiteral("sprint-") + sprint.id, sprint.name, sprint.id, false);
        section(column, host, l.workCommonFieldSprint(), sprints);
    }
    if (_in.project && _in.project->releasesEnabled) {
        QList<QPushButton *> releases{
            single(QStringLiteral("release-none"), l.workFilterNoRelease(), QStringLiteral("none"), true)};
        for (const Release &release : _in.releases)
            if (release.status == ReleaseStatus::unreleased)
                releases << single(QStringLiteral("release-") + release.id, release.name, release.id, true);
        section(column, host, l.workCommonFieldFixVersion(), releases);
    }

    // 9. Due date: the three shortcuts; pressing the chosen one clears the range.
    QList<QPushButton *> dues;
    for (const WorkDueChoice choice : {WorkDueChoice::overdue, WorkDueChoice::week, WorkDueChoice::month}) {
        // The same range is used for the comparison and the write, so a pressed shortcut is
        // recognised by workDueChoiceOf at the next rebuild. A range that matches no shortcut is
        // replaced by the first one pressed.
        const WorkDateRange range = workDueChoiceRange(choice);
        const QString label = choice == WorkDueChoice::overdue ? l.workFilterOverdue()
                              : choice == WorkDueChoice::week  ? l.workViewBarFilterDueWeek()
                                                               : l.workViewBarFilterDueMonth();
        dues << toggle(chip(host, QStringLiteral("due-") + workDueChoiceName(choice), label,
                            workDueChoiceOf(_filter.due) == choice),
                       [range](WorkFilter &f) {
                           if (f.due == range) f.due.reset();
                           else f.due = range;
                       });
    }
    section(column, host, l.workCommonFieldDueDate(), dues);

    // 10. Watching.
    section(column, host, l.schedulePanelRowMenu(),
            {toggle(chip(host, QStringLiteral("watching"), l.workFilterWatching(), _filter.watching == true),
                    [](WorkFilter &f) {
                        // The chip switches between true and unset and does not write false. A
                        // stored false becomes true on the first press.
                        if (f.watching == true) f.watching.reset();
                        else f.watching = true;
                    })});
    // Takes up the spare height, so that few sections stay at the top instead of spreading out.
    column->addStretch();
    // The scroll area deletes the sections it showed before. A chip pressed further down keeps
    // its place: the new sections open where the old ones were scrolled to.
    if (scroll) {
        // Must be read before setWidget swaps the content, which changes the scroll range. When
        // the value is set again, the bar limits it to the new range: if the new sections are
        // shorter, the view ends at their bottom.
        const int at = scroll->verticalScrollBar()->value();
        scroll->setWidget(_sections);
        // The range follows the new sections once their layout has run.
        QPointer<QScrollArea> area(scroll);
        QMetaObject::invokeMethod(
            scroll, [area, at] { if (area) area->verticalScrollBar()->setValue(at); }, Qt::QueuedConnection);
    } else {
        delete old;
    }
}

// Returns at once, with the editor open; the result comes later through `applied`. The editor
// deletes itself after closing, so a caller that keeps the pointer needs a guarded one.
WorkFilterEditor *showWorkFilterEditor(QWidget *context, WorkFilterEditorInputs inputs,
                                       std::function<void(WorkFilter)> applied) {
    QWidget *window = context->window();
    // The width of the top-level window counts, not that of `context`. It is read once on opening,
    // so resizing the window later does not switch between sheet and dialog.
    const bool sheet = workFilterEditorIsSheet(window->width());
    auto *editor = new WorkFilterEditor(std::move(inputs), sheet, context);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (sheet) {
        editor->resize(window->size());
    } else {
        editor->setMaximumSize(560, 640);
        // A window 500 high gives an editor 500 high; one 900 high gives 640.
        editor->resize(560, std::min(640, window->height()));
    }
    // Deletion on close is deferred to the event loop, so the edited filter can still be read in
    // this handler.
    QObject::connect(editor, &QDialog::accepted, editor, [editor, applied] {
        if (applied) applied(editor->edited());
    });
    editor->open();
    return editor;
}

// `rename` changes nothing but the window title; storing the name is left to `done`. That function
// is called without a check for an empty one, so it must be given.
QDialog *showSaveViewDialog(QWidget *context, bool canShare, bool orgWide, const QString &initialName,
                            bool initialShared, bool rename, std::function<void(const QString &, bool)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context);
    dialog->setObjectName(QStringLiteral("work-save-view-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitleText(rename ? l.workViewBarRenameTitle() : l.workViewBarSaveTitle()));
    auto *column = new QVBoxLayout(dialog);
    auto *label = new QLabel(l.scheduleTimeOffName(), dialog);
    auto *name = new QLineEdit(initialName, dialog);
    fieldNeedNotKeep(name, "a filter: the name a view of the list (its filter) is saved under");
    name->setObjectName(QStringLiteral("work-save-view-name"));
    // Also cuts an initial name longer than 80 characters, since the field already holds it at
    // this point.
    name->setMaxLength(80);
    label->setBuddy(name);
    column->addWidget(label);
    column->addWidget(name);
    // Stays null when sharing is not offered, which the accept handler takes as the sign to pass
    // `initialShared` back unchanged.
    QCheckBox *share = nullptr;
    if (canShare) {
        share = new QCheckBox(orgWide ? l.workFilterSaveShare() : l.workViewBarSaveShare(), dialog);
        share->setObjectName(QStringLiteral("work-save-view-share"));
        share->setChecked(initialShared);
        column->addWidget(share);
        if (orgWide) {
            auto *hint = new QLabel(l.workFilterSaveShareHint(), dialog);
            setColorRole(hint, RolePart::text, ColorRole::onSurfaceVariant);
            hint->setWordWrap(true);
            column->addWidget(hint);
        }
    }
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(l.statusPickerSave(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("work-save-view-submit"));
    // Set by hand for the first state, as textChanged reports later edits only. Both places trim
    // first, so a name of blanks keeps the button disabled.
    ok->setEnabled(!initialName.trimmed().isEmpty());
    ok->setDefault(true);
    QPushButton *cancel = buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("work-save-view-cancel"));
    column->addWidget(buttons);
    QObject::connect(name, &QLineEdit::textChanged, ok, [ok](const QString &t) { ok->setEnabled(!t.trimmed().isEmpty()); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The button box does not close the dialog by itself, so a blank name just leaves it open.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, name, share, initialShared, done] {
        const QString trimmed = name->text().trimmed();
        if (trimmed.isEmpty()) return;
        // The dialog closes before `done` runs, so whatever `done` opens does not appear under it.
        // The name field and the checkbox still exist on the next line, because deletion waits for
        // the event loop.
        dialog->accept();
        done(trimmed, share ? share->isChecked() : initialShared);
    });
    dialog->open();
    name->setFocus();
    traceKeyedLater(dialog, QStringLiteral("work-save-view"));
    return dialog;
}

}  // namespace vantery::projects
