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
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work_hub {

using work::InboxEntry;

namespace {
QLabel *entryText(const QString &text, const QString &key, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!key.isEmpty()) label->setObjectName(key);
    return label;
}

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
    auto *backButton = new QToolButton(this);
    backButton->setObjectName(QStringLiteral("work-inbox-entry-back"));
    backButton->setIcon(kitIcon(KitGlyph::back, palette().color(QPalette::ButtonText)));
    backButton->setAccessibleName(l.commonBack());
    connect(backButton, &QToolButton::clicked, this, [back] {
        if (back) back();
    });
    bar->addWidget(backButton);
    bar->addWidget(titleText(l.workHubNavInbox(), this));
    bar->addStretch(1);
    _column->addLayout(bar);
    _body = new QWidget(this);
    _column->addWidget(_body, 1);
    const std::shared_ptr<work::WorkInboxRepository> repo = container.read(work::workInboxRepositoryProvider);
    std::weak_ptr<bool> alive = _alive;
    if (!repo) {
        show(std::nullopt);
        return;
    }
    _watch = repo->watchEntry(_entryId, [this, alive](const std::optional<InboxEntry> &entry) {
        if (alive.expired()) return;
        _entry = entry;
        watchItem(entry);
        show(entry);
    });
}

void WorkInboxEntryScreen::watchItem(const std::optional<InboxEntry> &entry) {
    const std::optional<QString> itemId = entry ? entry->workItemId : std::nullopt;
    if (itemId == _itemId) return;
    _itemId = itemId;
    _item.reset();
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    if (!itemId || !orgId) return;
    const auto db = _container.read(local_db::orgDbProvider(*orgId));
    if (!db) return;
    _item = std::make_unique<work::WorkQueryWatch>(
        *db,
        QStringLiteral("SELECT w.id, w.title, w.number, p.key FROM work_items w LEFT JOIN projects p ON p.id = "
                       "w.project_id WHERE w.id = ?"),
        local_db::SqlArgs{*itemId}, QSet<QString>{QStringLiteral("work_items"), QStringLiteral("projects")});
    connect(_item.get(), &work::WorkWatchBase::changed, this, [this] { show(_entry); });
}

WorkInboxEntryScreen::~WorkInboxEntryScreen() { *_alive = false; }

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
        lookups.formatDate = [formats](work::WorkTime t) {
            return formats.date(QDateTime::fromMSecsSinceEpoch(t / 1000, Qt::UTC).toLocalTime());
        };
        std::optional<MemberMap> members;
        if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider))
            members = _container.read(orgMembersProvider(*orgId))->state().value;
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
        const auto button = [this, next, body](const QString &text, const QString &key, std::function<void()> act) {
            auto *b = new QPushButton(text, next);
            b->setObjectName(key);
            connect(b, &QPushButton::clicked, this, act);
            body->addWidget(b, 0, Qt::AlignLeft);
        };
        const std::function<void(QString)> go = _go;
        if (const auto channel = entry->channel()) {
            // The channel as the loaded list has it: its current name, and a way in only when the
            // user is in it.
            const auto list = _container.read(conversations::conversationListProvider);
            const conversations::ConversationListPtr loaded = list ? list->current() : nullptr;
            const conversations::ConversationSummary *found = loaded ? loaded->byId(channel->conversationId) : nullptr;
            const QString name = found ? found->conversation.name.value_or(channel->name) : channel->name;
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
            auto *list = new QWidget(next);
            list->setObjectName(QStringLiteral("work-inbox-bulk-items"));
            auto *rows = new QVBoxLayout(list);
            rows->setContentsMargins(0, 0, 0, 0);
            for (const work::MemberLeftItem &item : bulk->items) {
                auto *row = new QPushButton(appLabel(item.key) + QStringLiteral("  ") + appLabel(item.title), list);
                row->setObjectName(QStringLiteral("work-inbox-bulk-item-") + item.id);
                row->setFlat(true);
                const QString id = item.id;
                ProviderContainer *container = &_container;
                connect(row, &QPushButton::clicked, this, [container, row, id] {
                    if (const auto opener = container->read(work::itemOpenerProvider)) opener->open(row, id);
                });
                rows->addWidget(row, 0, Qt::AlignLeft);
            }
            if (bulk->count > bulk->items.size())
                rows->addWidget(entryText(l.workInboxMemberLeftMore(bulk->count - bulk->items.size()),
                                      QStringLiteral("work-inbox-bulk-more"), list));
            body->addWidget(list);
        } else if (const auto token = entry->token()) {
            body->addWidget(entryText(appLabel(token->name), QStringLiteral("work-inbox-entry-token"), next));
            button(l.workInboxEntryOpenTokens(), QStringLiteral("work-inbox-entry-open-tokens"),
                   [go] { if (go) go(QStringLiteral("/settings/tokens")); });
        } else if (const auto notice = entry->appNotice(); notice && work::isUuidText(notice->appId)) {
            const QString id = notice->appId;
            button(l.appsInboxOpenApp(), QStringLiteral("work-inbox-entry-open-app"),
                   [go, id] { if (go) go(QStringLiteral("/settings/org/apps/") + id); });
        } else if (const auto left = entry->memberLeft()) {
            body->addWidget(titleText(l.workInboxMemberLeftCount(left->total), next, 15));
            for (const work::MemberLeftItem &item : left->items)
                body->addWidget(entryText(appLabel(item.key) + QStringLiteral("  ") + appLabel(item.title),
                                      QStringLiteral("work-inbox-member-left-item-") + item.id, next));
            if (left->total > left->items.size())
                body->addWidget(entryText(l.workInboxMemberLeftMore(left->total - left->items.size()),
                                      QStringLiteral("work-inbox-member-left-more"), next));
        } else {
            // The item as the device has it, else the entry's own words.
            QHash<QString, InboxItemFacts> items;
            if (_item && entry->workItemId) {
                for (const work::WorkRow &row : _item->rows())
                    items.insert(*entry->workItemId, InboxItemFacts::fromRow(row));
            }
            const InboxSubject subject = workInboxSubject(l, *entry, items, {});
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
        if (!_opened) {
            _opened = true;
            QPointer<WorkInboxEntryScreen> self(this);
            const InboxEntry copy = *entry;
            QTimer::singleShot(0, this, [self, copy] {
                if (!self) return;
                auto marking = markOpenedOnce(self->_container.read(workInboxActionsProvider), copy);
                Q_UNUSED(marking);
            });
        }
    }
    _column->replaceWidget(_body, next);
    _body->deleteLater();
    _body = next;
}

}  // namespace vantery::work_hub
