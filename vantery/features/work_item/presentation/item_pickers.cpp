/*
 * Builds the dialogs that choose a value for a work item's field and hands the result to the
 * caller's callback. The list pickers share one window builder and one list builder, while the
 * assignee picker turns people and agents into plain rows and translates the picked string back
 * into a typed value. Each function returns while its dialog is still open, and the dialog deletes
 * itself on closing, so callers must not keep the pointer past that. State used by several
 * handlers sits in shared pointers captured by them, and it has to be written before accept(),
 * which runs the finished handlers at once.
 */
#include "vantery/features/work_item/presentation/item_pickers.h"

#include <QtCore/QHash>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <memory>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/features/work_item/presentation/agent_capability_chooser.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

namespace {

QIcon paintedDot(const QColor &color);

// Each row carries its option's value and control key beside the display text. The text can't
// serve as the answer, since it may gain a detail line or a tick mark.
constexpr int kValueRole = Qt::UserRole + 1;
constexpr int kKeyRole = Qt::UserRole + 2;

// One icon per colour: a list of thousands of rows shares a handful.
QIcon dotIcon(const QColor &color) {
    // Lives as long as the process and has no lock, so it may only be used from the GUI thread,
    // where pixmaps belong anyway.
    static QHash<QRgb, QIcon> made;
    // An invalid colour takes key 0, which fully transparent black has as well. Sharing it does no
    // harm, as both icons show nothing.
    const QRgb key = color.isValid() ? color.rgba() : 0;
    if (const auto it = made.constFind(key); it != made.constEnd()) return *it;
    QIcon icon = paintedDot(color);
    made.insert(key, icon);
    return icon;
}

// Paints a circle 8 across in the middle of a 16 by 16 pixmap. An invalid colour still gives a
// blank pixmap of the same size, so labels line up whether or not a row has a dot.
QIcon paintedDot(const QColor &color) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    if (color.isValid()) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(4, 4, 8, 8));
    }
    return QIcon(pm);
}

// Makes the empty dialog, sized from the top-level window around `context`. A 700 by 600 window
// gives a sheet of 700 by 480, as 80 % of 600 is below 560; a 1280 by 900 window gives 420 by 560.
// Without a context the dialog has no parent and is sized as if the window were 1024 by 768.
QDialog *pickerDialog(QWidget *context, const QString &key, const QString &title) {
    QWidget *window = context ? context->window() : nullptr;
    auto *dialog = new QDialog(window);
    dialog->setObjectName(key);
    // Widgets and models made by the callers are children of the dialog, so they go with it when
    // it is deleted after closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(windowTitleText(title));
    const int width = window ? window->width() : 1024;
    const int height = window ? window->height() : 768;
    if (itemPickerIsSheet(width)) {
        dialog->resize(width, std::min(int(height * 0.8), 560));
    } else {
        dialog->resize(420, std::min(560, height));
        dialog->setMaximumSize(420, 560);
    }
    return dialog;
}

// Pointers into the dialog's children; the dialog owns them. `search` stays null when the spec is
// not searchable, so test it before use.
struct PickerParts {
    QStandardItemModel *model = nullptr;
    QSortFilterProxyModel *filter = nullptr;
    QListView *list = nullptr;
    QLineEdit *search = nullptr;
};

// Fills the column with a title, an optional search box, the list and a "no matches" label. The
// list shows the filter, not the model, so every index it reports is a filter index. `many`
// switches from one marked row to a check box per row.
PickerParts pickerList(QDialog *dialog, QVBoxLayout *column, const ItemPickerSpec &spec, bool many) {
    const AppLocalizations l = AppLocalizations::of(dialog);
    PickerParts parts;
    auto *heading = new QLabel(spec.title, dialog);
    heading->setTextFormat(Qt::PlainText);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    column->addWidget(heading);
    if (spec.searchable) {
        parts.search = new QLineEdit(dialog);
        fieldNeedNotKeep(parts.search, "a search box: what it looks for is typed again, nothing written is lost");
        parts.search->setObjectName(spec.key + QStringLiteral("-search"));
        parts.search->setPlaceholderText(l.workHubNavSearch());
        parts.search->setClearButtonEnabled(true);
        column->addWidget(parts.search);
    }
    parts.model = new QStandardItemModel(dialog);
    QStandardItem *current = nullptr;
    for (const ItemPickerOption &o : spec.options) {
        // The detail becomes a second line of the same display text, so typing part of a detail
        // finds the row too.
        auto *row = new QStandardItem(dotIcon(o.dot), o.detail.isEmpty() ? o.label : o.label + QStringLiteral("\n") + o.detail);
        row->setData(o.value, kValueRole);
        row->setData(o.key, kKeyRole);
        row->setEditable(false);
        // Disabling the row is what keeps a heading from being picked: the single picker tests
        // only the enabled flag. To the filter a heading is a row like the others, so it
        // disappears when its own text doesn't match.
        if (o.heading) {
            QFont bold = row->font();
            bold.setBold(true);
            row->setFont(bold);
            row->setSelectable(false);
            row->setEnabled(false);
        } else if (!o.enabled) {
            row->setEnabled(false);
        }
        // With several choices the answer lives in the check states, and `spec.selected` is not
        // looked at.
        if (many) {
            row->setCheckable(true);
            row->setCheckState(spec.selectedMany.contains(o.value) ? Qt::Checked : Qt::Unchecked);
        } else if (spec.selected && *spec.selected == o.value) {
            // The mark is drawn; a reader hears the row as the list's selected one, not the glyph.
            row->setData(row->text(), Qt::AccessibleTextRole);
            // Must follow the line that stores the accessible text. The other way round, the
            // stored text would contain the mark as well.
            row->setText(QStringLiteral("✓ ") + row->text());
            current = row;
        }
        parts.model->appendRow(row);
    }
    parts.filter = new QSortFilterProxyModel(dialog);
    parts.filter->setSourceModel(parts.model);
    parts.filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    parts.list = new QListView(dialog);
    parts.list->setObjectName(spec.key + QStringLiteral("-list"));
    parts.list->setModel(parts.filter);
    // Rows of one line each are laid out without measuring every one.
    bool details = false;
    // A single option with a detail makes row heights differ, so one is enough to turn uniform
    // sizes off. If they stayed on, the list would take one row's size for all of them and
    // two-line rows would not fit.
    for (const ItemPickerOption &o : spec.options) details = details || !o.detail.isEmpty();
    parts.list->setUniformItemSizes(!details);
    parts.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    parts.list->setAccessibleName(accessibleText(spec.title));
    if (parts.search) parts.search->setAccessibleName(l.workHubNavSearch());
    // The current choice is the list's selected row: read as chosen, and where the arrows start.
    if (current) parts.list->setCurrentIndex(parts.filter->mapFromSource(current->index()));
    column->addWidget(parts.list, 1);
    // Sits under the list and starts hidden; only a change of the search text shows or hides it.
    auto *empty = new QLabel(l.workItemPickerNoMatches(), dialog);
    empty->setObjectName(spec.key + QStringLiteral("-empty"));
    empty->hide();
    column->addWidget(empty);
    if (parts.search) {
        QSortFilterProxyModel *filter = parts.filter;
        QObject::connect(parts.search, &QLineEdit::textChanged, dialog, [filter, empty](const QString &text) {
            // The text is matched literally and anywhere in the row, so a dot or a star has no
            // special meaning. Blank text matches every row. The filter updates at once, so the
            // row count read next is already the new one.
            filter->setFilterFixedString(text.trimmed());
            empty->setVisible(filter->rowCount() == 0);
        });
    }
    return parts;
}

}  // namespace

// A width of 759 is a sheet, 760 a dialog.
bool itemPickerIsSheet(int windowWidth) { return windowWidth < 760; }

// Opens the list and returns at once. A pick stores the row's value and accepts; closing the
// dialog any other way leaves the stored answer empty, and `done` then gets nullopt. `done` must
// hold a callable, since it is invoked without a test.
QDialog *showItemPicker(QWidget *context, const ItemPickerSpec &spec, std::function<void(std::optional<QString>)> done) {
    QDialog *dialog = pickerDialog(context, spec.key, spec.title);
    auto *column = new QVBoxLayout(dialog);
    const PickerParts parts = pickerList(dialog, column, spec, false);
    // Shared because `pick` is copied into several connections. With a plain captured value each
    // copy would write its own, and the finished handler would see none of them.
    auto answer = std::make_shared<std::optional<QString>>();
    auto pick = [dialog, answer, filter = parts.filter](const QModelIndex &index) {
        // Headings and rows that need a connection are not choices.
        if (!index.isValid() || !(filter->flags(index) & Qt::ItemIsEnabled)) return;
        *answer = filter->data(index, kValueRole).toString();
        // The answer has to be stored before this call: accept() emits finished, whose handler
        // reads it straight away.
        dialog->accept();
    };
    QObject::connect(parts.list, &QListView::clicked, dialog, pick);
    // Lets the keyboard choose as well: Enter on the current row activates it.
    QObject::connect(parts.list, &QListView::activated, dialog, pick);
    if (parts.search) {
        QObject::connect(parts.search, &QLineEdit::returnPressed, dialog, [pick, filter = parts.filter] {
            // Enter in the search box takes the first visible row that can be chosen. If a
            // disabled heading is row 0 and a person row 1, the person is picked. With no such row
            // nothing happens and the dialog stays open.
            for (int r = 0; r < filter->rowCount(); ++r)
                if (filter->flags(filter->index(r, 0)) & Qt::ItemIsEnabled) return pick(filter->index(r, 0));
        });
    }
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, done](int) { done(*answer); });
    dialog->open();
    // The search box gets the focus so that typing filters immediately; without one the list gets
    // it so that the arrow keys work.
    if (parts.search) parts.search->setFocus();
    else parts.list->setFocus();
    traceItemRowsLater(parts.list, kKeyRole, QStringLiteral("work-item-picker"));
    traceItemKeysLater(dialog, QStringLiteral("work-item-dialog"));
    return dialog;
}

// Encodes each kind of choice in the row's value: an empty string for nobody, a bare user id for a
// person, and the prefixes "agent:", "add:" and "heading:" for the rest. The callback at the end
// decodes them, so a new kind of row needs a change in both places. The marked row is the
// assignee's, or the agent's when an agent holds the item on behalf of the current user.
QDialog *showAssigneePicker(QWidget *context, const AssigneePickerInput &input,
                            std::function<void(std::optional<ItemValue>)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    ItemPickerSpec spec;
    spec.key = QStringLiteral("work-item-assignee-picker");
    spec.title = l.workCommonAssign();
    spec.options.push_back({QString(), l.workCommonUnassigned(), {}, {}, QStringLiteral("work-item-person-none")});
    // An absent channel set counts everyone as in the channel, which leaves `addable` empty and
    // the heading out. An empty set does the reverse and puts nobody in the channel.
    const auto inChannel = [&input](const MemberProfile &m) { return !input.inChannel || input.inChannel->contains(m.userId); };
    QList<MemberProfile> people, addable;
    // Inactive members are dropped first. With a channel set of u1 alone and adding allowed, u1
    // goes to `people`, an ordinary member u2 to `addable`, and a guest u3 to neither.
    for (const MemberProfile &m : input.members) {
        if (!m.active) continue;
        if (inChannel(m)) people << m;
        else if (input.mayAdd && m.role != OrgRole::guest) addable << m;
    }
    // Ignores case. Two members with equal names may come out in either order, since std::sort
    // does not keep the original one.
    const auto byName = [](const MemberProfile &a, const MemberProfile &b) {
        return a.displayName.compare(b.displayName, Qt::CaseInsensitive) < 0;
    };
    std::sort(people.begin(), people.end(), byName);
    std::sort(addable.begin(), addable.end(), byName);
    // The current user first, then their agents, then the channel's other people.
    const auto mine = std::find_if(people.begin(), people.end(), [&input](const MemberProfile &m) { return m.userId == input.me; });
    // When `me` is absent the search matches nobody. A current user outside the channel isn't in
    // `people` either, so the row with "you" is left out and they can appear only among the
    // addable members.
    if (mine != people.end()) {
        spec.options.push_back({mine->userId, l.adminMemberYou(isolatedName(mine->displayName)), {}, {},
                                QStringLiteral("work-item-person-") + mine->userId});
        // Removes the current user so that the loop over the others doesn't list them twice. The
        // row has to be added before this, because erasing invalidates `mine`.
        people.erase(mine);
    }
    // Agents are offered only when the current user is known, because picking one answers with
    // that user's id as well.
    if (input.me)
        for (const OrgApp &agent : input.agents) {
            QString detail;
            // An agent missing from `coverage` is taken to cover the needs, so only one recorded
            // as false gets the notice. The notice is just the row's detail; the agent can still
            // be picked.
            if (!input.needs.isEmpty() && !input.coverage.value(agent.id, true)) {
                QStringList needs;
                for (const QString &n : input.needs) needs << appLabel(n);
                detail = l.workAgentPickerNoSession(AppFormats::of(context).list(needs));
            }
            spec.options.push_back({QStringLiteral("agent:") + agent.id, l.workAgentPickerMine(isolatedName(agent.name)), detail,
                                    {}, QStringLiteral("work-item-agent-") + agent.id});
        }
    for (const MemberProfile &m : people)
        spec.options.push_back({m.userId, isolatedName(m.displayName), {}, {}, QStringLiteral("work-item-person-") + m.userId});
    if (!addable.isEmpty()) {
        const QString channel = isolatedName(input.channelName);
        ItemPickerOption heading{QStringLiteral("heading:"), l.workItemNotInChannel(channel), {}, {}, QStringLiteral("work-item-add-heading")};
        // The flag is what makes this row a heading. The "heading:" value only lets the callback
        // recognise it.
        heading.heading = true;
        spec.options.push_back(heading);
        for (const MemberProfile &m : addable) {
            ItemPickerOption o{QStringLiteral("add:") + m.userId, isolatedName(m.displayName),
                               input.offline ? l.localDataNeedsConnection() : l.workItemAddToChannelAndAssign(channel), {},
                               QStringLiteral("work-item-add-person-") + m.userId};
            // Offline the row remains visible but disabled, with a detail that says a connection
            // is needed, and the picker ignores clicks on it.
            o.enabled = !input.offline;
            spec.options.push_back(o);
        }
    }
    // An agent's assignment marks the agent's row for the person it acts for.
    if (input.agentAppId && input.assigneeId && input.assigneeId == input.me) spec.selected = QStringLiteral("agent:") + *input.agentAppId;
    else spec.selected = input.assigneeId.value_or(QString());
    // Copied because the callback runs after this function has returned, when `input` may be gone.
    // For the same reason the callback captures nothing by reference.
    const std::optional<QString> me = input.me;
    // Turns the picked string back into a value. The prefixes are tested before the last line,
    // which would otherwise take "add:u7" for a user id. mid(4) cuts "add:u7" to "u7", and mid(6)
    // cuts "agent:a1" to "a1".
    return showItemPicker(context, spec, [done, me](std::optional<QString> picked) {
        if (!picked || picked->startsWith(QLatin1String("heading:"))) return done(std::nullopt);
        // An empty string means "Unassigned" was chosen and answers a default ItemValue. That must
        // stay distinct from nullopt, which means nothing was chosen.
        if (picked->isEmpty()) return done(ItemValue());
        if (picked->startsWith(QLatin1String("add:"))) return done(ItemValue(ItemAddMember{picked->mid(4)}));
        if (picked->startsWith(QLatin1String("agent:"))) return done(ItemValue(ItemAgentPick{picked->mid(6), me.value_or(QString())}));
        done(ItemValue(Json(picked->toStdString())));
    });
}

// The ticks are kept in the unfiltered model, so rows hidden by a search stay ticked and are still
// part of the answer. Nothing is reported until the dialog finishes.
QDialog *showItemMultiPicker(QWidget *context, const ItemPickerSpec &spec,
                             std::function<void(std::optional<QStringList>)> done) {
    QDialog *dialog = pickerDialog(context, spec.key, spec.title);
    auto *column = new QVBoxLayout(dialog);
    const PickerParts parts = pickerList(dialog, column, spec, true);
    const int max = spec.max;
    QStandardItemModel *model = parts.model;
    // Ticking past the limit is undone at once.
    QObject::connect(model, &QStandardItemModel::itemChanged, dialog, [model, max](QStandardItem *changed) {
        // itemChanged fires for changes other than ticking too. The undo below raises it again for
        // the same item, and this test ends that second call, since the item is no longer checked.
        if (max <= 0 || changed->checkState() != Qt::Checked) return;
        int ticked = 0;
        for (int i = 0; i < model->rowCount(); ++i) ticked += model->item(i)->checkState() == Qt::Checked;
        // With a limit of 2 and two rows ticked, ticking a third makes `ticked` 3, so the third is
        // cleared and the earlier two stay.
        if (ticked > max) changed->setCheckState(Qt::Unchecked);
    });
    QObject::connect(parts.list, &QListView::clicked, dialog, [filter = parts.filter, model](const QModelIndex &index) {
        // The index comes from the filter and has to be mapped. During a search the list's row 0
        // may be the model's row 12, and using it directly would reach the wrong item.
        QStandardItem *item = model->itemFromIndex(filter->mapToSource(index));
        if (item) item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    });
    const AppLocalizations l = AppLocalizations::of(dialog);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(l.commonOk(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(spec.key + QStringLiteral("-done"));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Cancelling answers nullopt, while accepting with nothing ticked answers an empty list, so
    // the caller can tell "no change" from "none of them".
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, model, done](int result) {
        if (result != QDialog::Accepted) return done(std::nullopt);
        QStringList values;
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->item(i)->checkState() == Qt::Checked) values << model->item(i)->data(kValueRole).toString();
        Q_UNUSED(dialog);
        done(values);
    });
    dialog->open();
    traceItemRowsLater(parts.list, kKeyRole, QStringLiteral("work-item-picker"));
    traceItemKeysLater(dialog, QStringLiteral("work-item-dialog"));
    return dialog;
}

// Shows one line of text to edit. The optional `check` decides on accepting; a refusal shows its
// message and leaves the dialog open with the text as typed.
QDialog *showItemTextInput(QWidget *context, const ItemTextInputSpec &spec,
                           std::function<void(std::optional<QString>)> done) {
    QDialog *dialog = pickerDialog(context, spec.key, spec.title);
    dialog->resize(420, 180);
    const AppLocalizations l = AppLocalizations::of(dialog);
    auto *column = new QVBoxLayout(dialog);
    auto *label = new QLabel(spec.label, dialog);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    auto *field = new QLineEdit(spec.initial, dialog);
    fieldNeedNotKeep(field, "kept by keepTypedFields, which the opener passes in (ItemTextInputSpec::keepTyped)");
    field->setObjectName(spec.key + QStringLiteral("-field"));
    // Applies to the text already in the field as well, so an initial text of more than 1000
    // characters is cut to that length.
    field->setMaxLength(1000);
    column->addWidget(field);
    auto *error = new QLabel(dialog);
    error->setObjectName(spec.key + QStringLiteral("-error"));
    error->setTextFormat(Qt::PlainText);
    error->hide();
    column->addWidget(error);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(l.commonOk(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(spec.key + QStringLiteral("-done"));
    column->addWidget(buttons);
    // Called once the named field is in the form with its initial text, and before the dialog
    // opens.
    if (spec.keepTyped) spec.keepTyped(dialog);
    auto answer = std::make_shared<std::optional<QString>>();
    // Copied out of `spec`, which the accept handler may outlive.
    auto check = spec.check;
    auto accept = [dialog, field, error, answer, check] {
        // The check and the caller both see the trimmed text: "  42 " is tested and answered as
        // "42". Without a check an empty text is accepted and answered as an empty string, not as
        // nullopt.
        const QString text = field->text().trimmed();
        if (check) {
            if (const std::optional<QString> problem = check(text)) {
                error->setText(*problem);
                error->show();
                return;
            }
        }
        *answer = text;
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, done](int) { done(*answer); });
    dialog->open();
    field->setFocus();
    // Selects the initial text so that typing replaces it.
    field->selectAll();
    traceItemKeysLater(dialog, QStringLiteral("work-item-dialog"));
    return dialog;
}

// Offers a calendar with clear, cancel and OK. It opens on `current` if there is one; otherwise
// the calendar's own default, today, is selected, and pressing OK answers that.
QDialog *pickItemDate(QWidget *context, const QString &title, const std::optional<WorkDate> &current,
                      std::function<void(std::optional<ItemDatePick>)> done) {
    QDialog *dialog = pickerDialog(context, QStringLiteral("work-item-date-picker"), title);
    dialog->resize(420, 360);
    const AppLocalizations l = AppLocalizations::of(dialog);
    auto *column = new QVBoxLayout(dialog);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("work-item-date-calendar"));
    // Set before the selection, so the calendar applies these limits to `current` too.
    calendar->setDateRange(QDate(2000, 1, 1), QDate(2100, 12, 31));
    if (current) calendar->setSelectedDate(QDate(current->year, current->month, current->day));
    column->addWidget(calendar, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *clear = buttons->addButton(l.searchClear(), QDialogButtonBox::ResetRole);
    clear->setObjectName(QStringLiteral("work-item-date-clear"));
    buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    QPushButton *ok = buttons->addButton(l.commonOk(), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("work-item-date-done"));
    column->addWidget(buttons);
    // Two levels of optional keep three results apart: nullopt for a dismissed dialog, a pick
    // without a date for "clear", and a pick with a date.
    auto answer = std::make_shared<std::optional<ItemDatePick>>();
    // The clear button has the reset role, which triggers neither accepted nor rejected of the
    // button box, so it needs a connection of its own.
    QObject::connect(clear, &QPushButton::clicked, dialog, [dialog, answer] {
        *answer = ItemDatePick{std::nullopt};
        dialog->accept();
    });
    auto accept = [dialog, calendar, answer] {
        const QDate d = calendar->selectedDate();
        *answer = ItemDatePick{WorkDate{d.year(), d.month(), d.day()}};
        dialog->accept();
    };
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, accept);
    // Double-clicking a day or pressing Enter on it chooses it without the OK button.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, done](int) { done(*answer); });
    dialog->open();
    calendar->setFocus();
    traceItemKeysLater(dialog, QStringLiteral("work-item-dialog"));
    return dialog;
}

// Edits a working copy of the tags and answers it on saving. `context` must not be null here,
// because its window is asked for directly. The window is built in place, with a fixed width and
// no switch to a sheet.
QDialog *showItemNeedsEditor(QWidget *context, const QStringList &current, const QStringList &suggestions,
                             std::function<void(std::optional<QStringList>)> done) {
    const AppLocalizations l = AppLocalizations::of(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("work-item-needs-editor"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l.workCommonFieldNeeds());
    dialog->setFixedWidth(440);
    auto *column = new QVBoxLayout(dialog);
    auto *title = new QLabel(l.workCommonFieldNeeds(), dialog);
    title->setTextFormat(Qt::PlainText);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    column->addWidget(title);
    auto *body = new QLabel(l.workItemNeedsBody(), dialog);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    QFont bf = body->font();
    bf.setPixelSize(12);
    body->setFont(bf);
    column->addWidget(body);
    // Shared between the chooser, which replaces the list on each change, and the save handler,
    // which reads it.
    auto chosen = std::make_shared<QStringList>(agents::normalizeAgentCapabilities(current));
    AgentCapabilityChooser::Config config;
    config.keyPrefix = QStringLiteral("work-item-needs");
    config.chosen = *chosen;
    // The current needs are added to the suggestions so that a need nobody suggests is still
    // offered: suggestions "a" with current "b" give both.
    config.presets = agents::normalizeAgentCapabilities(suggestions + current);
    config.maximum = 10;
    config.changed = [chosen](QStringList tags) { *chosen = std::move(tags); };
    column->addWidget(new AgentCapabilityChooser(config, dialog));
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(l.commonCancel(), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("work-item-needs-cancel"));
    QPushButton *save = buttons->addButton(l.workItemNeedsSave(), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("work-item-needs-save"));
    column->addWidget(buttons);
    // Holds the callback itself, not a result. Whichever handler runs first takes it out and
    // leaves null, so the caller is answered a single time.
    auto answer = std::make_shared<std::function<void(std::optional<QStringList>)>>(std::move(done));
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [dialog, answer, chosen] {
        // Answers before accept(), whose finished handler then finds null and does nothing.
        // Accepting first would let that handler answer nullopt and lose the saved tags.
        if (auto d = std::exchange(*answer, nullptr)) d(agents::normalizeAgentCapabilities(*chosen));
        dialog->accept();
    });
    // Reached with the callback still in place only when the dialog ends without saving, by the
    // cancel button, Escape or closing the window.
    QObject::connect(dialog, &QDialog::finished, dialog, [answer] {
        if (auto d = std::exchange(*answer, nullptr)) d(std::nullopt);
    });
    dialog->open();
    return dialog;
}

// Strict parsing rejects malformed text instead of repairing it. Spaces around the address are
// ignored and the scheme may be in any case. A host name typed without a scheme fails, and so does
// an http address with no host.
bool isItemWebAddress(const QString &text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

}  // namespace vantery::work
