/*
 * Shows one inbox entry, looked up by id, and redraws it when its data changes. The repository
 * watch delivers the entry, watchItems() subscribes to the project and items it names, and show()
 * then builds a fresh body and swaps it for the old one. Changes in those subscriptions come back
 * through show() with the stored _entry, so that field has to be current before they are set up.
 * Rows prefer what the local database knows of an item and fall back to the words stored in the
 * entry. The first time an entry is shown it is also marked as opened.
 */
#include "vantery/features/work_hub/presentation/work_inbox_entry_screen.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/back_button.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/item_opener.h"
#include "vantery/features/work/data/work_watch.h"
#include "vantery/features/work_hub/application/work_inbox_actions.h"
#include "vantery/features/work_hub/domain/inbox_texts.h"
#include "vantery/features/work_hub/presentation/work_inbox_screen.h"
#include "vantery/features/work_item/application/item_inbox_reader.h"
#include "vantery/features/work_item/presentation/item_pickers.h"
#include "vantery/features/work_item/presentation/item_required_fields.h"
#include "vantery/features/work_item/presentation/work_item_detail.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/projects/application/channel_tabs.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/application/work_view_data.h"
#include "vantery/features/work/domain/work_names.h"
#include "vantery/features/work/presentation/work_components.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InboxEntry;

namespace {
// Plain text format matters because the strings can hold names that people typed; Qt's automatic
// detection could otherwise render them as rich text. An empty key leaves the label without an
// object name, as for the time line.
QLabel *entryText(const QString &text, const QString &key, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

// Both arguments are taken by value so that the coroutine frame owns them while it is suspended;
// references could dangle once the timer callback that starts it returns. The "once" is kept by
// _opened in show(), not here.
QCoro::Task<void> markOpenedOnce(std::shared_ptr<WorkInboxActions> actions, InboxEntry entry) {
    auto marking = actions->markOpened(entry);
    co_await std::move(marking);
}
}  // namespace

WorkInboxEntryScreen::WorkInboxEntryScreen(ProviderContainer &container, QString entryId, std::function<void(QString)> go,
                                           std::function<void()> back, QWidget *parent)
    : QWidget(parent), _container(container), _entryId(std::move(entryId)), _go(std::move(go)) {
    setObjectName(QStringLiteral("work-inbox-entry-screen"));
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(16, 12, 16, 16);
    auto *bar = new QHBoxLayout;
    auto *backButton = makeBackButton(this, QStringLiteral("work-inbox-entry-back"), l.commonBack());
    backButton->setAutoRaise(false);
    backButton->setIcon(themedKitIcon(backButton, KitGlyph::back, QPalette::ButtonText));
    connect(backButton, &QToolButton::clicked, this, [back] {
        // An empty std::function throws when called, so a screen built without a back handler just
        // ignores the click.
        if (back) back();
    });
    bar->addWidget(backButton);
    bar->addWidget(titleText(l.workHubNavInbox(), this));
    bar->addStretch(1);
    _column->addLayout(bar);
    // An empty placeholder: show() always replaces an existing _body, so one has to be in the
    // column before the first call.
    _body = new QWidget(this);
    _column->addWidget(_body, 1);
    const std::shared_ptr<work::WorkInboxRepository> repo = container.read(work::workInboxRepositoryProvider);
    // The watch callback holds the flag weakly and so does not prolong its life. Once its owner is
    // gone, the callback returns before it touches this.
    std::weak_ptr<bool> alive = _alive;
    if (!repo) {
        show(std::nullopt);
        return;
    }
    // The order of the three steps counts. _entry is stored first because the listeners set up in
    // watchItems() redraw from it, and show() comes last so that the rows are built against the
    // project and items of this entry, not those of the previous one.
    _watch = repo->watchEntry(_entryId, [this, alive](const std::optional<InboxEntry> &entry) {
        if (alive.expired()) return;
        _entry = entry;
        watchItems(entry);
        show(entry);
    });
}

// Runs on every delivery of the entry, so it compares before it subscribes: the project part is
// redone only when the project id differs, the item query only when the id list differs. A missing
// entry gives no ids and no project, which drops both.
void WorkInboxEntryScreen::watchItems(const std::optional<InboxEntry> &entry) {
    QStringList ids;
    if (entry && entry->workItemId) ids << *entry->workItemId;
    if (const auto bulk = entry ? entry->bulk() : std::nullopt)
        for (const work::MemberLeftItem &item : bulk->items) ids << item.id;
    if (const auto left = entry ? entry->memberLeft() : std::nullopt)
        for (const work::MemberLeftItem &item : left->items) ids << item.id;
    // An item can be the entry's own and also appear in a list, so a, b, a becomes a, b. This
    // comes before the cut below, so repeats do not use up the limit, and each id gets one
    // placeholder in the query.
    ids.removeDuplicates();
    // A detail lists a handful of items; a larger one is cut rather than read whole.
    if (ids.size() > 200) ids = ids.mid(0, 200);
    const std::optional<QString> projectId = entry ? entry->projectId : std::nullopt;
    if (projectId != _projectId) {
        _projectId = projectId;
        // The old listeners are dropped before the pointers are reset, so that none of them can
        // put the former project's controller back.
        _projectSubs.clear();
        _project.reset();
        _config.reset();
        if (projectId) {
            _projectSubs.push_back(_container.listen<std::shared_ptr<work::WorkProjectController>>(
                work::workProjectProvider(*projectId),
                [this](const std::shared_ptr<work::WorkProjectController> &c) {
                    // The provider hands over a controller, not its data. Storing it draws
                    // nothing; the redraw comes from the controller's changed signal, and
                    // bulkRows() and memberLeftRows() then read its state. The config listener
                    // below works the same way.
                    _project = c;
                    if (c) connect(c.get(), &ControllerBase::changed, this, [this] { show(_entry); });
                },
                true));
            _projectSubs.push_back(_container.listen<std::shared_ptr<work::WorkProjectConfigController>>(
                work::workProjectConfigProvider(*projectId),
                [this](const std::shared_ptr<work::WorkProjectConfigController> &c) {
                    _config = c;
                    if (c) connect(c.get(), &ControllerBase::changed, this, [this] { show(_entry); });
                },
                true));
        }
    }
    // The comparison is by order as well as content, so the same ids in another order start a new
    // query. An unchanged list keeps the running watch and its rows.
    if (ids == _itemIds) return;
    _itemIds = ids;
    // Rows of the former id list must not be mixed with the new entry. With no ids, org or
    // database _items stays null, and entryItems() then returns an empty map, so the rows use the
    // entry's own words.
    _items.reset();
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (ids.isEmpty() || !orgId) return;
    const auto db = _container.read(local_db::orgDbProvider(*orgId));
    if (!db) return;
    // One placeholder is made per id, so three ids give "?,?,?" with three bound arguments in the
    // same order. The ids themselves never become part of the SQL text.
    QStringList marks;
    local_db::SqlArgs args;
    for (const QString &id : ids) {
        marks << QStringLiteral("?");
        args.push_back(id);
    }
    // The LEFT JOIN keeps an item whose project row is not on the device; its key is then null.
    // Deleted items are left out, so they look the same as items the device never had. The table
    // set names both tables that the query reads, and a further join would need its table there
    // too.
    _items = std::make_unique<work::WorkQueryWatch>(
        *db,
        QStringLiteral("SELECT w.id, w.title, w.number, w.project_id, w.status_id, w.status_category, w.assignee_id, "
                       "p.key FROM work_items w LEFT JOIN projects p ON p.id = w.project_id WHERE w.deleted_at IS NULL "
                       "AND w.id IN (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'),
        args, QSet<QString>{QStringLiteral("work_items"), QStringLiteral("projects")});
    connect(_items.get(), &work::WorkWatchBase::changed, this, [this] { show(_entry); });
}

// Called on each redraw of a member-left entry, so the check for the same channel keeps one
// subscription instead of adding one per redraw. The listener only stores the stream and does not
// redraw, since assign() reads it at click time.
void WorkInboxEntryScreen::watchChannelMembers(const QString &channelId) {
    if (channelId == _channelId) return;
    _channelId = channelId;
    _channelMembers.reset();
    if (channelId.isEmpty()) return;
    _projectSubs.push_back(_container.listen<std::shared_ptr<channels::ChannelMembersStream>>(
        channels::conversationMembersProvider(channelId),
        [this](const std::shared_ptr<channels::ChannelMembersStream> &stream) { _channelMembers = stream; }, true));
}

namespace {

// What the device knows of an item an entry names.
struct EntryItem {
    QString title;
    QString key;  // "" while the project is unknown
    std::optional<qint64> number;
    QString projectId;
    QString statusId;
    work::WorkStatusCategory category = work::WorkStatusCategory::notStarted;
    // No value means that nobody is assigned, which memberLeftRows() words differently from an
    // assignee it cannot find among the members.
    std::optional<QString> assigneeId;
};

// Indexes the watch's current rows by item id for lookup from the stored lists. The result is a
// copy, so it does not follow later changes; each redraw builds it again. A null watch gives an
// empty map, and every item then counts as unknown.
QHash<QString, EntryItem> entryItems(const work::WorkQueryWatch *watch) {
    QHash<QString, EntryItem> out;
    if (!watch) return out;
    for (const work::WorkRow &row : watch->rows()) {
        EntryItem item;
        item.title = work::rowString(row, "title");
        // A null from the LEFT JOIN becomes "", which bulkRows() tests before it builds a key
        // label from it.
        item.key = work::rowStringOrNull(row, "key").value_or(QString());
        item.number = work::rowIntOrNull(row, "number");
        item.projectId = work::rowString(row, "project_id");
        item.statusId = work::rowString(row, "status_id");
        item.category = work::parseWorkStatusCategory(work::rowValue(row, "status_category"));
        item.assigneeId = work::rowStringOrNull(row, "assignee_id");
        out.insert(work::rowString(row, "id"), item);
    }
    return out;
}

}  // namespace

// Sets the filter on the shared view state first and navigates second, so the target tab opens
// already filtered. The new filter replaces the old one as a whole; conditions the user had set on
// that view are not merged in.
void WorkInboxEntryScreen::showUnassignedItems(ProviderContainer &container, const work::Project &project,
                                               const std::function<void(QString)> &go) {
    // This one flag picks both the view key and the tab. They have to agree: a filter set on the
    // list's state would have no effect on the backlog tab. With sprints enabled both are the
    // backlog, otherwise both are the list.
    const bool backlog = project.sprintsEnabled;
    const work::WorkViewKey key{project.id, backlog ? work::WorkViewKind::backlog : work::WorkViewKind::list, std::nullopt};
    work::WorkFilter unassigned;
    unassigned.assignees = QStringList{QStringLiteral("none")};
    container.read(work::workViewStateProvider(key))->setFilter(unassigned);
    if (go)
        go(projects::channelTab::location(backlog ? projects::ChannelTab::backlog : projects::ChannelTab::list,
                                          project.channelId));
}

WorkInboxEntryScreen::~WorkInboxEntryScreen() { *_alive = false; }

// Builds the whole body anew on each call and updates nothing in place. Whatever has to survive a
// redraw must therefore live in a field of the screen, as _opened does, and not in a widget of the
// body.
void WorkInboxEntryScreen::show(const std::optional<InboxEntry> &entry) {
    const AppLocalizations l = AppLocalizations::of(this);
    auto *next = new QWidget(this);
    auto *body = new QVBoxLayout(next);
    body->setContentsMargins(0, 8, 0, 0);
    next->setMaximumWidth(720);
    if (!entry) {
        auto *missing = entryText(l.workInboxEntryNotFound(), QStringLiteral("work-inbox-entry-missing"), next);
        missing->setAlignment(Qt::AlignCenter);
        body->addStretch(1);
        body->addWidget(missing);
        body->addStretch(1);
    } else {
        next->setObjectName(QStringLiteral("work-inbox-entry"));
        InboxLookups lookups;
        const AppFormats formats = AppFormats::of(this);
        // Times are stored in microseconds and Qt takes milliseconds, hence the division:
        // 90,000,000,000 becomes 90,000,000 ms, which is 25 hours after the epoch. The value is
        // read as UTC and then turned into local time, because the calendar day can differ: those
        // 25 hours are still the first day two hours west of UTC.
        lookups.formatDate = [formats](work::WorkTime t) {
            return formats.date(QDateTime::fromMSecsSinceEpoch(t / 1000, Qt::UTC).toLocalTime());
        };
        std::optional<MemberMap> members;
        if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider))
            members = _container.read(orgMembersProvider(*orgId))->state().value;
        // Holds its own copy of the member map. An unknown id, or a map that is not loaded, gives
        // no name, which leaves the wording to the headline function.
        lookups.memberName = [members](const QString &id) -> std::optional<QString> {
            if (!members || !members->contains(id)) return std::nullopt;
            return members->value(id).displayName;
        };
        // Names come from other people: shown as typed, never as markup.
        QLabel *headline = titleText(workInboxHeadline(l, *entry, lookups), next, 16);
        headline->setTextFormat(Qt::PlainText);
        body->addWidget(headline);
        body->addWidget(entryText(formats.listTime(QDateTime::fromMSecsSinceEpoch(entry->createdAt / 1000, Qt::UTC).toLocalTime()),
                              QString(), next));
        // The action is stored in the connection and runs long after show() has returned. Each
        // action passed in therefore captures ids and callbacks by value, not references to the
        // entry or to locals.
        const auto button = [this, next, body](const QString &text, const QString &key, std::function<void()> act) {
            auto *b = new QPushButton(text, next);
            b->setObjectName(key);
            connect(b, &QPushButton::clicked, this, act);
            body->addWidget(b, 0, Qt::AlignLeft);
        };
        const std::function<void(QString)> go = _go;
        // The kinds are tried in this order and the first match decides the body. An entry that
        // matches none of them ends in the last branch, which shows its subject text.
        if (const auto channel = entry->channel()) {
            // The channel as the loaded list has it: its current name, and a way in only when the
            // user is in it.
            const auto list = _container.read(conversations::conversationListProvider);
            const conversations::ConversationListPtr loaded = list ? list->current() : nullptr;
            const conversations::ConversationSummary *found = loaded ? loaded->byId(channel->conversationId) : nullptr;
            // The loaded list wins over the name stored in the entry, so a channel renamed since
            // then appears under its new name. The stored name serves when the list is not loaded,
            // lacks the channel or has no name for it.
            const QString name = found ? found->conversation.name.value_or(channel->name) : channel->name;
            // The removal notice needs both the event and a channel absent from the list. A user
            // who has been added again sees the plain channel name and the open button instead.
            body->addWidget(entryText(entry->event == work::InboxEvent::channelRemoved && !found
                                          ? l.workInboxChannelRemovedNotice(appLabel(name))
                                          : l.conversationsChannelName(appLabel(name)),
                                      QStringLiteral("work-inbox-entry-channel"), next));
            if (found) {
                const QString id = channel->conversationId;
                button(l.workInboxEntryOpenChannel(), QStringLiteral("work-inbox-entry-open-channel"),
                       [go, id] { if (go) go(QStringLiteral("/conversations/") + id); });
            }
        } else if (const auto bulk = entry->bulk()) {
            bulkRows(*bulk, next, body);
        } else if (const auto token = entry->token()) {
            body->addWidget(entryText(appLabel(token->name), QStringLiteral("work-inbox-entry-token"), next));
            button(l.workInboxEntryOpenTokens(), QStringLiteral("work-inbox-entry-open-tokens"),
                   [go] { if (go) go(QStringLiteral("/settings/tokens")); });
        } else if (const auto notice = entry->appNotice(); notice && work::isUuidText(notice->appId)) {
            // The id becomes part of a route, so this branch is taken only when it has the form of
            // a UUID. A notice with any other id goes on to the tests below and gets no app
            // button.
            const QString id = notice->appId;
            button(l.appsInboxOpenApp(), QStringLiteral("work-inbox-entry-open-app"),
                   [go, id] { if (go) go(QStringLiteral("/settings/org/apps/") + id); });
        } else if (const auto left = entry->memberLeft()) {
            body->addWidget(titleText(l.workInboxMemberLeftCount(left->total), next, 15));
            memberLeftRows(*left, next, body);
        } else {
            // The item as the device has it, else the entry's own words.
            QHash<QString, InboxItemFacts> items;
            if (_items && entry->workItemId) {
                for (const work::WorkRow &row : _items->rows())
                    if (work::rowString(row, "id") == *entry->workItemId)
                        items.insert(*entry->workItemId, InboxItemFacts::fromRow(row));
            }
            const InboxSubject subject = workInboxSubject(l, *entry, items, {});
            // With a prefix the two parts are joined by two spaces, so "K-1" and "Title" read "K-1
            // Title"; without one, no leading spaces appear.
            const QString said = subject.prefix.isEmpty() ? subject.text : subject.prefix + QStringLiteral("  ") + subject.text;
            body->addWidget(entryText(said, QStringLiteral("work-inbox-entry-subject"), next));
            if (entry->workItemId) {
                const QString id = *entry->workItemId;
                ProviderContainer *container = &_container;
                QWidget *self = this;
                button(l.workInboxEntryOpenItem(), QStringLiteral("work-inbox-entry-open-item"), [container, self, id] {
                    if (const auto opener = container->read(work::itemOpenerProvider)) opener->open(self, id);
                });
            }
        }
        body->addStretch(1);
        // Set before the timer is queued, so redraws that arrive in the meantime do not queue a
        // second marking. A missing entry never gets here, so one that arrives later is still
        // marked.
        if (!_opened) {
            _opened = true;
            QPointer<WorkInboxEntryScreen> self(this);
            const InboxEntry copy = *entry;
            // The zero timer puts the marking off until control is back in the event loop. The new
            // body is in place by then, so a redraw caused by the marking cannot run inside this
            // unfinished one.
            QTimer::singleShot(0, this, [self, copy] {
                if (!self) return;
                // A QCoro task starts when it is called and runs on after its Task object is
                // destroyed, so letting the local go out of scope does not cancel the marking.
                auto marking = markOpenedOnce(self->_container.read(workInboxActionsProvider), copy);
                Q_UNUSED(marking);
            });
        }
    }
    _column->replaceWidget(_body, next);
    // Deletion is deferred because the old body may hold the button whose click led to this
    // redraw; its handler has to return before the button goes.
    _body->deleteLater();
    _body = next;
}

namespace {

// A row of an item the entry names: its key and title (the device's, else the entry's own), a
// muted line under it, and a tap that opens the item.
QWidget *entryItemRow(const QString &key, const QString &title, const QString &subtitle, const QString &objectKey,
                      std::function<void(QWidget *)> open, QWidget *parent) {
    auto *row = new QWidget(parent);
    // The outer layout has to stay a QHBoxLayout: memberLeftRows() casts row->layout() to that
    // type to append its assign button.
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new QPushButton(isolatedKey(key) + QStringLiteral("  ") + title, row);
    name->setObjectName(objectKey);
    name->setFlat(true);
    // An empty open function means the item cannot be opened; its name is still shown, but as a
    // disabled button.
    name->setEnabled(bool(open));
    if (open) QObject::connect(name, &QPushButton::clicked, name, [open, name] { open(name); });
    texts->addWidget(name, 0, Qt::AlignLeft);
    auto *under = new QLabel(subtitle, row);
    under->setObjectName(objectKey + QStringLiteral("-subtitle"));
    under->setTextFormat(Qt::PlainText);
    // A disabled label is painted in the palette's disabled colours, which is what makes this line
    // look muted.
    under->setEnabled(false);
    texts->addWidget(under, 0, Qt::AlignLeft);
    line->addLayout(texts, 1);
    return row;
}

}  // namespace

// Walks the list stored in the entry, not the database rows, so the stored order holds and items
// the device lacks still get a row.
void WorkInboxEntryScreen::bulkRows(const work::BulkChangeDetail &bulk, QWidget *parent, QVBoxLayout *into) {
    const AppLocalizations l = AppLocalizations::of(this);
    const QHash<QString, EntryItem> items = entryItems(_items.get());
    const std::optional<work::ProjectConfig> config = _config ? _config->state() : std::nullopt;
    auto *list = new QWidget(parent);
    list->setObjectName(QStringLiteral("work-inbox-bulk-items"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    ProviderContainer *container = &_container;
    for (const work::MemberLeftItem &stored : bulk.items) {
        const auto found = items.constFind(stored.id);
        const bool known = found != items.cend();
        // The project counts only when it is the item's own.
        const bool projectKnown = known && !found->key.isEmpty() && _projectId == found->projectId;
        const QString key = projectKnown ? work::workKeyLabelText(l, found->key, found->number) : stored.key;
        const QString title = isolatedName(known ? found->title : stored.title);
        QString subtitle = l.workInboxItemNotOnDevice();
        if (known) {
            // The status name needs the item's own project and its loaded config, because the id
            // is looked up in that config. If either is missing or the id is not found, the
            // broader category name stands in. The pointer refers into the local config copy, so
            // it must not outlive it.
            const work::WorkflowStatus *status = projectKnown && config ? config->status(found->statusId) : nullptr;
            subtitle = status ? work::workStatusName(l, *status) : work::workCategoryName(l, found->category);
        }
        const QString id = stored.id;
        // An open function is passed even for an item that is not on the device, so these names
        // stay clickable, unlike those in memberLeftRows().
        rows->addWidget(entryItemRow(key, title, subtitle, QStringLiteral("work-inbox-bulk-item-") + id,
                                     [container, id](QWidget *from) {
                                         if (const auto opener = container->read(work::itemOpenerProvider)) opener->open(from, id);
                                     },
                                     list));
    }
    // The entry can count more items than it lists: with a count of 25 and 20 stored items, the
    // last line speaks of 5 more.
    if (bulk.count > bulk.items.size())
        rows->addWidget(entryText(l.workInboxMemberLeftMore(bulk.count - bulk.items.size()), QStringLiteral("work-inbox-bulk-more"), list));
    into->addWidget(list);
}

// Works like bulkRows(), but takes the key from the loaded project, adds the current assignee to
// the subtitle and offers actions. Rows built before the project and config arrive lack those
// actions; the controllers' changed signals redraw them.
void WorkInboxEntryScreen::memberLeftRows(const work::MemberLeftDetail &left, QWidget *parent, QVBoxLayout *into) {
    const AppLocalizations l = AppLocalizations::of(this);
    const QHash<QString, EntryItem> items = entryItems(_items.get());
    const std::optional<work::ProjectConfig> config = _config ? _config->state() : std::nullopt;
    const std::optional<work::Project> project = _project ? _project->state() : std::nullopt;
    // The assignee picker opens with the channel's members loaded.
    if (project) watchChannelMembers(project->channelId);
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const bool guest = org && org->role == OrgRole::guest;
    std::optional<MemberMap> members;
    if (org) members = _container.read(orgMembersProvider(org->orgId))->state().value;
    ProviderContainer *container = &_container;
    for (const work::MemberLeftItem &stored : left.items) {
        const auto found = items.constFind(stored.id);
        const bool known = found != items.cend();
        // The tests run left to right, and found may be dereferenced only once known is true; for
        // an unknown item it is the end iterator.
        const bool projectKnown = known && project && project->id == found->projectId;
        const QString key = projectKnown ? work::workKeyLabelText(l, project->key, found->number) : stored.key;
        const QString title = isolatedName(known ? found->title : stored.title);
        QString subtitle = l.workInboxItemNotOnDevice();
        if (known) {
            const work::WorkflowStatus *status = projectKnown && config ? config->status(found->statusId) : nullptr;
            QString who = l.workCommonUnassigned();
            if (found->assigneeId) {
                who = members && members->contains(*found->assigneeId)
                          ? l.workInboxMemberLeftAssignedTo(isolatedName(members->value(*found->assigneeId).displayName))
                          : l.workInboxFormerMember();
            }
            subtitle = (status ? work::workStatusName(l, *status) : work::workCategoryName(l, found->category)) +
                       QStringLiteral(" · ") + who;
        }
        const QString id = stored.id;
        QWidget *row = entryItemRow(key, title, subtitle, QStringLiteral("work-inbox-member-left-item-") + id,
                                    known ? std::function<void(QWidget *)>([container, id](QWidget *from) {
                                        if (const auto opener = container->read(work::itemOpenerProvider)) opener->open(from, id);
                                    })
                                          : std::function<void(QWidget *)>(),
                                    parent);
        into->addWidget(row);
        // The button needs the item's own project, a loaded config, a project that is not archived
        // and a user who is not a guest. An item that has since moved to another project fails the
        // first test and can only be opened.
        if (known && projectKnown && config && !project->archivedAt && !guest) {
            auto *assignButton = new QPushButton(l.workCommonAssign(), row);
            assignButton->setObjectName(QStringLiteral("work-inbox-assign-") + id);
            // Copied out because found points into the local items map, which is gone by the time
            // of the click.
            const std::optional<QString> current = found->assigneeId;
            connect(assignButton, &QPushButton::clicked, this, [this, id, current] { assign(id, current); });
            static_cast<QHBoxLayout *>(row->layout())->addWidget(assignButton, 0, Qt::AlignVCenter);
        }
    }
    if (left.total > left.items.size())
        into->addWidget(entryText(l.workInboxMemberLeftMore(left.total - left.items.size()),
                                  QStringLiteral("work-inbox-member-left-more"), parent));
    if (project && !project->archivedAt) {
        auto *unassigned = new QPushButton(l.workInboxMemberLeftShowUnassigned(), parent);
        unassigned->setObjectName(QStringLiteral("work-inbox-member-left-unassigned"));
        unassigned->setFlat(true);
        // The handler runs after this method returns, so it takes its own copy of the project. The
        // filter and the route therefore use the project as it was when the button was drawn.
        const work::Project copy = *project;
        const std::function<void(QString)> go = _go;
        connect(unassigned, &QPushButton::clicked, this, [container, copy, go] { showUnassignedItems(*container, copy, go); });
        into->addWidget(unassigned, 0, Qt::AlignLeft);
    }
}

// Reads the project and the org again at click time, since either may have gone since the row was
// drawn, and then does nothing. The write starts only in the picker's callback.
void WorkInboxEntryScreen::assign(const QString &itemId, const std::optional<QString> &current) {
    const std::optional<work::Project> project = _project ? _project->state() : std::nullopt;
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    if (!project || !org) return;
    const std::optional<QSet<QString>> inChannel = channels::loadedMemberIds(_channelMembers);
    work::AssigneePickerInput input =
        work::assigneePickerInput(_container, project->channelId, inChannel, org->role == OrgRole::guest);
    input.assigneeId = current;
    // The picker can answer after the screen is closed. The guarded pointer is then null and the
    // callback returns before it uses the container pointer, which is taken from the screen's own
    // reference.
    QPointer<QWidget> self(this);
    ProviderContainer *container = &_container;
    const QString channelId = project->channelId;
    const std::optional<work::ProjectConfig> config = _config ? _config->state() : std::nullopt;
    work::showAssigneePicker(this, input, [self, container, itemId, channelId, config](std::optional<work::ItemValue> picked) {
        // A row that went away meanwhile applies nothing.
        if (!self || !picked) return;
        // A null error means success, and nothing is reported for it. The row is not changed here
        // either; a new assignee reaches it through the _items watch. The channel and config are
        // those from the click, even if the entry has changed since.
        auto running = work::runAssignWorkItem(*container, itemId, channelId, *picked, [self, container, config](std::exception_ptr error) {
            if (!self || !error) return;
            const AppLocalizations l = AppLocalizations::of(self);
            // The error text may be needed while no config was loaded, so an empty one is passed
            // in that case.
            showToast(self, work::itemWriteErrorText(l, error, config.value_or(work::ProjectConfig{}),
                                                     L10nContext(l, container).errorText(error)));
        });
        Q_UNUSED(running);
    });
}

}  // namespace vantery::work_hub
