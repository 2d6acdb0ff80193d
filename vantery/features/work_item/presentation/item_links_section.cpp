/*
 * Shows the links of an item and lets the user add and remove them. ItemLinksSection keeps the
 * links a repository watch reports and rebuilds its rows whenever the links, the context, the
 * connection or the language change. Adding opens an ItemLinkPicker, which merges a watch on the
 * project's local items with server hits, and turns the picked item and the chosen reading into
 * the two ends of a stored link. Neither adding nor removing touches the rows: the change comes
 * back through the watch. The asynchronous parts can outlive the widgets that started them, so
 * they look at a QPointer before they use a member after a wait.
 */
#include "vantery/features/work_item/presentation/item_links_section.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QStandardItemModel>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/pages/presentation/page_dialogs.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_item/presentation/item_ref_row.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

QString workLinkReadingText(const AppLocalizations &l, WorkLinkReading reading) {
    switch (reading) {
    case WorkLinkReading::blocks: return l.workLinkBlocks();
    case WorkLinkReading::isBlockedBy: return l.workLinkBlockedBy();
    case WorkLinkReading::duplicates: return l.workLinkDuplicates();
    case WorkLinkReading::isDuplicatedBy: return l.workLinkDuplicatedBy();
    case WorkLinkReading::relatesTo: return l.workLinkRelates();
    }
    // Reached only for a number that is no reading; the switch has no default, so a compiler can
    // point out a reading added later without a text.
    return {};
}

LinkReadingField::LinkReadingField(WorkLinkReading initial, QWidget *parent) : QWidget(parent) {
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(l.workItemSectionLinkKindLabel(), this);
    label->setTextFormat(Qt::PlainText);
    column->addWidget(label);
    _choice = new QComboBox(this);
    _choice->setObjectName(QStringLiteral("item-link-kind"));
    _choice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // All the readings are listed, each with its number as data, so the lookup of `initial` below
    // finds its row whatever language the texts are in.
    for (WorkLinkReading r : {WorkLinkReading::blocks, WorkLinkReading::isBlockedBy, WorkLinkReading::duplicates,
                              WorkLinkReading::isDuplicatedBy, WorkLinkReading::relatesTo})
        _choice->addItem(workLinkReadingText(l, r), int(r));
    _choice->setCurrentIndex(_choice->findData(int(initial)));
    label->setBuddy(_choice);
    column->addWidget(_choice);
}

// Reads the number stored with the row, not the text or the position, so rows can be reordered or
// translated freely.
WorkLinkReading LinkReadingField::reading() const { return WorkLinkReading(_choice->currentData().toInt()); }

// A stored link knows only three kinds and a direction, so the inverse readings swap the ends. On
// item a, "is blocked by" with b picked becomes b blocks a, the same link that choosing "blocks"
// on b would create.
WorkLinkEnds workLinkEndsFor(WorkLinkReading reading, const QString &thisId, const QString &picked) {
    switch (reading) {
    case WorkLinkReading::blocks: return {thisId, picked, WorkLinkKind::blocks};
    case WorkLinkReading::isBlockedBy: return {picked, thisId, WorkLinkKind::blocks};
    case WorkLinkReading::duplicates: return {thisId, picked, WorkLinkKind::duplicates};
    case WorkLinkReading::isDuplicatedBy: return {picked, thisId, WorkLinkKind::duplicates};
    case WorkLinkReading::relatesTo: return {thisId, picked, WorkLinkKind::relates};
    }
    return {thisId, picked, WorkLinkKind::relates};
}

QList<PickedItem> itemPickerRows(const QList<WorkItemSummary> &local, const QList<WorkSearchHit> &server,
                                 const QSet<QString> &excluded, const QString &projectId, const QString &projectKey,
                                 const std::function<bool(const WorkItemSummary &)> &accept) {
    QList<PickedItem> rows;
    // Starts from the excluded ids, so one lookup covers both what must not be offered and what is
    // already in the list.
    QSet<QString> seen = excluded;
    for (const WorkItemSummary &item : local) {
        if (rows.size() >= kItemPickerRows) break;
        if (item.deletedAt || seen.contains(item.id)) continue;
        // Marked as seen before `accept` is asked, so an item it turns down can't come back as a
        // server hit further below.
        seen.insert(item.id);
        if (accept && !accept(item)) continue;
        // The key needs a number: project ENG and number 4 give "ENG-4", and an item without a
        // number gets no key instead of a half one.
        rows.append({item.id, item.title,
                     item.number ? std::optional<QString>(projectKey + QLatin1Char('-') + QString::number(*item.number))
                                 : std::nullopt});
    }
    // Server hits only fill the places the local items left, so with a full local list none of
    // them shows.
    for (const WorkSearchHit &hit : server) {
        if (rows.size() >= kItemPickerRows) break;
        if (hit.kind != WorkRefKind::item || seen.contains(hit.id)) continue;
        seen.insert(hit.id);
        // Items of this project come from the local list alone, where their deletion and `accept`
        // have been checked; hits are not put to `accept`.
        if (hit.projectId == projectId) continue;
        rows.append({hit.id, hit.title,
                     !hit.key.isEmpty() && hit.number
                         ? std::optional<QString>(hit.key + QLatin1Char('-') + QString::number(*hit.number))
                         : std::nullopt});
    }
    return rows;
}

// ---- the picker

ItemLinkPicker::ItemLinkPicker(ProviderContainer &container, QString title, Project project, QSet<QString> excluded,
                               bool crossProject, QWidget *header, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr),
      _container(container),
      _project(std::move(project)),
      _excluded(std::move(excluded)),
      _crossProject(crossProject) {
    setObjectName(QStringLiteral("item-picker"));
    setWindowTitle(windowTitleText(title));
    setModal(true);
    if (parent) {
        // The dialog's parent is the window, not the widget that opened it, so the theme of that
        // widget has to be handed over.
        if (const ThemePtr theme = AppTheme::of(parent)) AppTheme::applyTo(this, theme);
    }
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 12);
    column->setSpacing(8);
    auto *content = new QWidget(this);
    // The size is fixed so that the dialog doesn't jump when the list gives way to the empty note
    // or a header takes some of the room.
    content->setFixedSize(480, 360);
    auto *inner = new QVBoxLayout(content);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    if (header) {
        // From here the header belongs to the dialog and is deleted with it, even if it was made
        // with another parent.
        header->setParent(content);
        inner->addWidget(header);
    }
    _query = new QLineEdit(content);
    fieldNeedNotKeep(_query, "a search box: what it looks for is typed again, nothing written is lost");
    _query->setObjectName(QStringLiteral("item-picker-query"));
    _query->setPlaceholderText(l.workItemSectionLinkSearchHint());
    _query->setClearButtonEnabled(true);
    inner->addWidget(_query);
    _list = new QListView(content);
    _list->setObjectName(QStringLiteral("item-picker-list"));
    _list->setUniformItemSizes(true);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _model = new QStandardItemModel(_list);
    _list->setModel(_model);
    inner->addWidget(_list, 1);
    _empty = new QLabel(l.workItemSectionLinkSearchEmpty(), content);
    _empty->setObjectName(QStringLiteral("item-picker-empty"));
    _empty->setAlignment(Qt::AlignCenter);
    // Has the same stretch as the list, as only one of the two is visible at a time and takes the
    // whole space.
    inner->addWidget(_empty, 1);
    column->addWidget(content);
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(l.commonCancel(), this);
    cancel->setObjectName(QStringLiteral("item-picker-cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    column->addLayout(row);
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(kItemPickerDebounceMs);
    connect(_debounce, &QTimer::timeout, this, [this] { search(_query->text()); });
    // start() on a running timer begins the wait anew, so a word typed quickly leads to one search
    // after its last letter. textEdited is sent for the user's typing only, not for text set by
    // code.
    connect(_query, &QLineEdit::textEdited, this, [this] { _debounce->start(); });
    connect(_query, &QLineEdit::returnPressed, this, [this] {
        _debounce->stop();
        search(_query->text());
    });
    connect(_list, &QListView::clicked, this, [this](const QModelIndex &index) { pick(index.row()); });
    connect(_list, &QListView::activated, this, [this](const QModelIndex &index) { pick(index.row()); });
    // An empty search lists the project's items before anything is typed. It has to come last,
    // because it fills the model and switches the list and the note made above.
    search({});
    _query->setFocus();
}

ItemLinkPicker::~ItemLinkPicker() { *_alive = false; }

// Replaces the local watch, then asks the server where that is allowed. The local rows are shown
// at once and the hits join them when they arrive.
void ItemLinkPicker::search(const QString &raw) {
    const QString text = raw.trimmed();
    // Makes the results of earlier searches stale: when "ab" is followed by "abc", an answer for
    // "ab" carries the older serial and is dropped.
    ++_serial;
    WorkFilter filter;
    if (!text.isEmpty()) filter.text = text;
    _local.reset();
    if (std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider)) {
        _local = repository->watchItems(_project.id, filter);
        connect(_local.get(), &WorkWatchBase::changed, this, [this] { refresh(); });
    }
    // Hits for the previous text must not stand under the new one while its own answer is on the
    // way.
    _server.clear();
    if (_crossProject && !text.isEmpty()) {
        // Not awaited: a QCoro task starts at once and runs on after its task object is gone.
        auto searching = searchServer(text, _serial);
        Q_UNUSED(searching);
    }
    refresh();
}

// The text is taken by value because the coroutine goes on after the caller's string has gone out
// of scope.
QCoro::Task<void> ItemLinkPicker::searchServer(QString text, int serial) {
    std::shared_ptr<LocalWorkSearchRepository> search;
    try {
        search = _container.read(workSearchRepositoryProvider);
    } catch (...) {
    }
    if (!search) co_return;
    const std::weak_ptr<bool> alive = _alive;
    QPointer<ItemLinkPicker> self(this);
    try {
        auto running = search->search(text, [self, alive, serial](const WorkSearchResults &results) {
            // Results may come after the dialog closed or after a newer search began. Both are
            // checked before any member is touched, and false is the answer to them.
            if (alive.expired() || !self || self->_serial != serial) return false;
            self->_server = results.hits;
            self->refresh();
            return true;
        });
        co_await std::move(running);
    } catch (...) {
        // Search errors leave the rows as they are.
    }
}

void ItemLinkPicker::refresh() {
    // A watch without items yet counts as an empty list; its `changed` signal brings the rows
    // later.
    const QList<WorkItemSummary> local = _local && _local->hasItems() ? _local->items() : QList<WorkItemSummary>{};
    // Kept in the same order as the model's rows, because pick() uses the row of the clicked index
    // to look up the item here.
    _rows = itemPickerRows(local, _server, _excluded, _project.id, _project.key);
    _model->clear();
    const QString untitled = AppLocalizations::of(this).workItemUntitled();
    for (const PickedItem &r : _rows) {
        // The title is isolated, so its direction marks can't reorder the key in front of it, and
        // an empty one is replaced by the untitled text.
        auto *item = new QStandardItem(r.key ? *r.key + QStringLiteral("  ") + isolatedName(r.title, untitled)
                                             : isolatedName(r.title, untitled));
        item->setData(QStringLiteral("item-picker-") + r.id, Qt::UserRole + 1);
        item->setToolTip(isolatedName(r.title, untitled));
        _model->appendRow(item);
    }
    _list->setVisible(!_rows.isEmpty());
    _empty->setVisible(_rows.isEmpty());
    traceItemRowsLater(_list, Qt::UserRole + 1, QStringLiteral("work-item-picker"));
}

void ItemLinkPicker::pick(int row) {
    if (row < 0 || row >= _rows.size()) return;
    // Must be set before accept(), as the handler of `accepted` reads it.
    _picked = _rows[row];
    accept();
}

// ---- the section

ItemLinksSection::ItemLinksSection(ProviderContainer &container, QString itemId, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _frame = new ItemSectionFrame(QStringLiteral("item-section-links"), this);
    column->addWidget(_frame);
    if (std::shared_ptr<WorkItemRepository> repository = container.read(workItemRepositoryProvider)) {
        _watch = repository->watchLinks(_itemId);
        // Copies the new links and then rebuilds; this is how an added or removed link reaches the
        // rows.
        connect(_watch->relay(), &WorkWatchBase::changed, this, [this] {
            _links = _watch->value();
            rebuild();
        });
        // Takes what the watch already has, but builds nothing yet: without a context the section
        // has no rights to go by and stays hidden.
        if (_watch->hasValue()) _links = _watch->value();
    }
    // Going offline or back only changes whether the buttons can be used and what their tooltips
    // say, yet it goes through the same full rebuild.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState) { rebuild(); }));
    hide();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

ItemLinksSection::~ItemLinksSection() { *_alive = false; }

bool ItemLinksSection::offline() const { return _container.read(connectivityProvider) == ConnectivityState::offline; }

// No context hides the section; a new one builds it again with the rights it brings.
void ItemLinksSection::setContext(const std::optional<ItemSectionContext> &context) {
    _context = context;
    rebuild();
}

// Throws the old rows away and makes them all from _context, _links and the connection, so no row
// has to be kept in step with a change.
void ItemLinksSection::rebuild() {
    if (!_context) {
        hide();
        return;
    }
    const AppLocalizations l = AppLocalizations::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    _frame->clear();
    _frame->setTitle(l.workItemSectionLinks());
    const bool off = offline();
    // The picker searches within a project, so without one there is no add button, whatever the
    // rights.
    if (_context->canWork() && _context->project) {
        auto *add = new QToolButton(_frame);
        add->setObjectName(QStringLiteral("item-link-add"));
        add->setIcon(themedKitIcon(add, KitGlyph::add, ColorRole::onSurfaceVariant, 20));
        add->setAutoRaise(true);
        add->setEnabled(!off);
        // A disabled button explains itself by its tooltip, while the accessible name goes on
        // saying what the button does.
        add->setToolTip(off ? l.localDataNeedsConnection() : l.workItemSectionLinkAdd());
        add->setAccessibleName(l.workItemSectionLinkAdd());
        connect(add, &QToolButton::clicked, this, [this] {
            auto adding = addLink();
            Q_UNUSED(adding);
        });
        _frame->actions()->addWidget(add);
    }
    if (_links.isEmpty()) {
        auto *empty = new QLabel(l.workItemSectionLinksEmpty(), _frame);
        empty->setObjectName(QStringLiteral("item-link-empty"));
        QPalette pal = empty->palette();
        pal.setColor(QPalette::WindowText, theme->color(ColorRole::onSurfaceVariant));
        empty->setPalette(pal);
        _frame->body()->addWidget(empty);
    }
    // A role that isn't known yet counts as no right to edit. Guests, archived contexts and
    // deleted items get the rows without the remove buttons.
    const bool mayEdit = _context->role && *_context->role != OrgRole::guest && !_context->isArchived() &&
                         !_context->item.deletedAt;
    for (const WorkLink &link : _links) {
        auto *row = new QWidget(_frame);
        row->setObjectName(QStringLiteral("item-link-") + link.id);
        auto *box = new QHBoxLayout(row);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        auto *reading = new QLabel(row);
        reading->setObjectName(QStringLiteral("item-link-reading-") + link.id);
        // The reading depends on whose page this is: for a link where a blocks b, the page of b
        // says "is blocked by".
        const QString readingText = workLinkReadingText(l, link.readingFrom(_itemId));
        // Cut to the same 120 pixels as the maximum width set below; the tooltip keeps the full
        // text.
        reading->setText(reading->fontMetrics().elidedText(readingText, Qt::ElideRight, 120));
        reading->setToolTip(readingText);
        reading->setMaximumWidth(120);
        QPalette pal = reading->palette();
        pal.setColor(QPalette::WindowText, theme->color(ColorRole::onSurfaceVariant));
        reading->setPalette(pal);
        box->addWidget(reading);
        auto *other = new ItemRefRow(_container, link.otherItemId(_itemId), {}, row);
        other->button()->setObjectName(QStringLiteral("item-link-other-") + link.id);
        box->addWidget(other, 1);
        if (mayEdit) {
            auto *remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("item-link-remove-") + link.id);
            remove->setIcon(themedKitIcon(remove, KitGlyph::close, ColorRole::onSurfaceVariant, 18));
            remove->setAutoRaise(true);
            remove->setEnabled(!off);
            remove->setToolTip(off ? l.localDataNeedsConnection() : l.workItemSectionLinkRemove());
            // Copied for the handler, because `link` refers into _links, which the next change of
            // the watch replaces.
            const QString id = link.id;
            connect(remove, &QToolButton::clicked, this, [this, id] {
                auto removing = removeLink(id);
                Q_UNUSED(removing);
            });
            box->addWidget(remove);
        }
        _frame->body()->addWidget(row);
    }
    show();
    traceItemScreenLater(this);
}

// Asks for an item and a reading, then stores the link. False covers a missing context, a
// cancelled dialog and a failed write alike; only the failed write shows a toast.
QCoro::Task<bool> ItemLinksSection::addLink() {
    if (!_context || !_context->project) co_return false;
    QPointer<ItemLinksSection> self(this);
    // The item itself and everything it is linked with are left out. An item already linked in one
    // way is therefore not offered for a second link of another kind.
    QSet<QString> excluded{_itemId};
    for (const WorkLink &link : _links) excluded.insert(link.otherItemId(_itemId));
    std::optional<std::pair<PickedItem, WorkLinkReading>> choice;
    // Answers in place of the dialog when set, and gets the same excluded ids the dialog would.
    if (pickOverride) {
        choice = pickOverride(excluded);
    } else {
        const AppLocalizations l = AppLocalizations::of(this);
        // Made here so that its reading can be asked for on acceptance; the picker takes it over
        // as its header and deletes it.
        auto *kind = new LinkReadingField(WorkLinkReading::relatesTo, this);
        QPointer<ItemLinkPicker> picker =
            new ItemLinkPicker(_container, l.workItemSectionLinkAdd(), *_context->project, excluded, true, kind, this);
        // Kept outside the dialog and shared with the handler, so that the choice can be read
        // after the wait even if the dialog is gone by then. It stays empty on cancel.
        auto result = std::make_shared<std::optional<std::pair<PickedItem, WorkLinkReading>>>();
        // The picker is also the context of the connection, so the handler can't run after the
        // picker, and `kind` with it, has been deleted.
        connect(picker.data(), &QDialog::accepted, picker.data(), [picker, kind, result] {
            if (picker && picker->picked()) *result = std::pair{*picker->picked(), kind->reading()};
        });
        traceItemKeysLater(picker, QStringLiteral("work-item-dialog"));
        // Deleted only after the wait resumed: a dialog gone first would never wake it.
        auto running = pages::runPageDialog(QPointer<QDialog>(picker.data()));
        co_await std::move(running);
        choice = *result;
    }
    // The section may have been deleted while the dialog was open, so this comes before any use of
    // its members.
    if (!self || !choice) co_return false;
    const WorkLinkEnds ends = workLinkEndsFor(choice->second, self->_itemId, choice->first.id);
    std::shared_ptr<WorkItemRepository> repository = self->_container.read(workItemRepositoryProvider);
    try {
        auto linking = repository->link(ends.from, ends.to, ends.kind);
        co_await std::move(linking);
    } catch (...) {
        // The write is a second wait, so the section is checked again before it serves as the
        // toast's place.
        if (self) showErrorToast(self, std::current_exception());
        co_return false;
    }
    co_return true;
}

// The id is taken by value, because the button that started the removal, and the copy its handler
// holds, may be gone while this still waits. The row disappears when the watch reports the change,
// so after an error it simply stays.
QCoro::Task<void> ItemLinksSection::removeLink(QString linkId) {
    QPointer<ItemLinksSection> self(this);
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    try {
        auto removing = repository->unlink(linkId);
        co_await std::move(removing);
    } catch (...) {
        if (self) showErrorToast(self, std::current_exception());
    }
}

}  // namespace vantery::work
