/*
 * Fills a section frame with either the watchers of an item or the messages and pages that mention
 * it. reload() raises a serial and starts the coroutine read(), which stores its answer or its
 * exception only while the widget lives and that serial is still the latest. rebuild() then draws
 * the section anew from the stored state. It also runs alone when the member directory or the
 * language changes, so it does not ask the repository. Member names and the conversation list are
 * extras: a failure to read them is swallowed and the section is drawn without them.
 */
#include "vantery/features/work_item/presentation/item_mentions_section.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/error_text.h"
#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work_item/presentation/item_section_frame.h"
#include "vantery/features/work_item/presentation/work_item_trace.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/l10n/retranslation.h"

namespace vantery::work {

// Walks from one start mark to the next. For "a ", start mark, "hit", end mark, " b" the marks
// stand at 2 and 6: "a " is plain, "hit" is highlighted, and the walk goes on at 7 with " b".
// Highlights do not nest: the first end mark after a start closes it.
QList<SnippetPiece> snippetPieces(const QString &snippet) {
    QList<SnippetPiece> out;
    // Drops empty pieces, which arise when a mark opens the snippet or two marks stand side by
    // side.
    const auto add = [&out](const QString &text, bool highlighted) {
        if (!text.isEmpty()) out.append({text, highlighted});
    };
    qsizetype at = 0;
    while (at < snippet.size()) {
        const qsizetype start = snippet.indexOf(QChar(0xE000), at);
        if (start < 0) {
            add(snippet.mid(at), false);
            break;
        }
        add(snippet.mid(at, start - at), false);
        const qsizetype end = snippet.indexOf(QChar(0xE001), start + 1);
        if (end < 0) {
            add(snippet.mid(start + 1), true);
            break;
        }
        add(snippet.mid(start + 1, end - start - 1), true);
        // Steps past the end mark. When that was the last character, at equals the size and the
        // loop ends without an empty tail.
        at = end + 1;
    }
    return out;
}

QString watcherName(const AppLocalizations &l, const QHash<QString, MemberProfile> &members, const QString &userId) {
    // Tested before the directory, so a deleted account reads the same whether or not a profile is
    // listed under that id.
    if (userId == kDeletedUserId) return l.profileDeletedUser();
    const auto found = members.constFind(userId);
    return found == members.constEnd() ? l.workItemSectionHistoryFormerMember() : found->displayName;
}

ItemMentionsSection::ItemMentionsSection(ProviderContainer &container, QString itemId, Kind kind, QWidget *parent)
    : QWidget(parent), _container(container), _itemId(std::move(itemId)), _kind(kind) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Made before the subscriptions below, because their callbacks can lead to rebuild(), which
    // draws into the frame.
    _frame = new ItemSectionFrame(kind == Kind::watchers ? QStringLiteral("item-section-watchers")
                                                         : QStringLiteral("item-section-mentioned-in"),
                                  this);
    column->addWidget(_frame);
    // Each state change reloads, going offline included: that is what swaps the content for the
    // connection note and later brings it back.
    _subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [this](ConnectivityState) { reload(); }));
    // Names are a nicety: without a member directory (no backend client) the rows still show.
    try {
        if (const std::optional<QString> orgId = container.read(currentOrgIdProvider)) {
            _subs.push_back(container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(*orgId),
                [this](const std::shared_ptr<OrgMembersController> &c) {
                    // The provider may hand over the same controller again; without
                    // UniqueConnection every change would then rebuild once per connection. Qt can
                    // recognise the duplicate only for a member function, so a lambda would not do
                    // here.
                    if (c) connect(c.get(), &ControllerBase::changed, this, &ItemMentionsSection::rebuild, Qt::UniqueConnection);
                    rebuild();
                },
                true));
        }
    } catch (...) {
    }
    reload();
    // Counts, times and dates are composed here: a new language composes them again.
    followLanguage(this, [this] { rebuild(); });
}

ItemMentionsSection::~ItemMentionsSection() = default;

bool ItemMentionsSection::offline() const {
    return _container.read(connectivityProvider) == ConnectivityState::offline;
}

void ItemMentionsSection::reload() {
    // Raised before the offline check too, so an answer still under way cannot replace the
    // connection note when it arrives.
    ++_serial;
    _error = nullptr;
    if (offline()) {
        // Being offline is stored as an error like any failed read, so rebuild() has one path for
        // both.
        _error = std::make_exception_ptr(WorkNeedsConnection());
        rebuild();
        return;
    }
    // The task has started by the time read() returns, and dropping its handle does not cancel it.
    // Nothing is redrawn here: what was shown stays until the answer comes.
    auto reading = read(_serial);
    Q_UNUSED(reading);
}

// Reads the list for the section's kind. The repository pointer and the id are locals of the
// coroutine, so they stay valid across the wait even if the widget is deleted meanwhile.
QCoro::Task<void> ItemMentionsSection::read(int serial) {
    std::shared_ptr<WorkItemRepository> repository = _container.read(workItemRepositoryProvider);
    if (!repository) co_return;
    // After a co_await the widget may be gone, so members are reached only through this pointer,
    // once it has been checked.
    QPointer<ItemMentionsSection> self(this);
    const QString id = _itemId;
    try {
        if (_kind == Kind::watchers) {
            auto reading = repository->watchers(id);
            const QStringList ids = co_await std::move(reading);
            // The pointer is tested first, as the serial lives in the widget. With two reloads in
            // a row, the answer to serial 1 finds 2 stored and is dropped, whichever of the two
            // arrives first.
            if (!self || self->_serial != serial) co_return;
            self->_watchers = ids;
        } else {
            auto reading = repository->backlinks(id);
            const WorkBacklinks links = co_await std::move(reading);
            if (!self || self->_serial != serial) co_return;
            self->_backlinks = links;
        }
        self->_error = nullptr;
    } catch (...) {
        // A late failure is dropped by the same rule, or it would cover the result of a newer
        // read.
        if (!self || self->_serial != serial) co_return;
        self->_error = std::current_exception();
    }
    // Each way here has just checked self, and nothing is awaited in between, so it is not null.
    self->rebuild();
}

// Clears the frame and draws one of four cases: the error, the watchers, the mentions, or the
// title alone while no answer is stored. Language, formats and theme are looked up on each run, so
// a change to them shows with the next rebuild.
void ItemMentionsSection::rebuild() {
    const AppLocalizations l = AppLocalizations::of(this);
    const AppFormats formats = AppFormats::of(this);
    const ThemePtr theme = AppTheme::resolve(this);
    const QColor muted = theme->color(ColorRole::onSurfaceVariant);
    _frame->clear();
    const bool watchers = _kind == Kind::watchers;
    _frame->setTitle(watchers ? l.workItemSectionWatchers() : l.workItemSectionMentionedIn());
    // Emptied first, because only a watcher list with entries sets a summary.
    _frame->setSummary({});
    // Stays empty when there is no organisation or the directory cannot be read; messages then
    // show without their sender.
    QHash<QString, MemberProfile> members;
    try {
        if (const std::optional<QString> orgId = _container.read(currentOrgIdProvider)) {
            const std::shared_ptr<OrgMembersController> c = _container.read(orgMembersProvider(*orgId));
            if (c && c->state().value) members = *c->state().value;
        }
    } catch (...) {
    }
    const auto note = [&](const QString &text, const QString &key) {
        auto *label = new QLabel(text, _frame);
        label->setObjectName(key);
        label->setWordWrap(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, muted);
        label->setPalette(pal);
        _frame->body()->addWidget(label);
    };
    const QString prefix = watchers ? QStringLiteral("item-watcher") : QStringLiteral("item-mention");
    // Comes before the data: an earlier answer is kept through a failed reload, and the error has
    // to win over it.
    if (_error) {
        note(L10nContext(l, &_container).errorText(_error), prefix + QStringLiteral("-note"));
        // Offline has no button, as the connectivity subscription reloads by itself when the state
        // changes.
        if (!isNeedsConnection(_error)) {
            auto *retry = new QPushButton(l.commonTryAgain(), _frame);
            retry->setObjectName(prefix + QStringLiteral("-retry"));
            connect(retry, &QPushButton::clicked, this, [this] { reload(); });
            _frame->body()->addWidget(retry, 0, Qt::AlignLeft);
        }
    } else if (watchers && _watchers) {
        if (_watchers->isEmpty()) {
            note(l.workItemSectionWatchersEmpty(), QStringLiteral("item-watcher-empty"));
        } else {
            _frame->setSummary(l.workItemSectionWatchersCount(int(_watchers->size())));
            auto *chips = new QWidget(_frame);
            auto *flow = new QHBoxLayout(chips);
            flow->setContentsMargins(0, 0, 0, 0);
            flow->setSpacing(12);
            for (const QString &id : *_watchers) {
                auto *chip = new QLabel(chips);
                chip->setObjectName(QStringLiteral("item-watcher-") + id);
                // Without this QLabel guesses the format, and a name that looks like markup would
                // be rendered as such.
                chip->setTextFormat(Qt::PlainText);
                const QString name = watcherName(l, members, id);
                // Long names are cut to 160 pixels so that one chip cannot fill the row; the
                // tooltip has the name in full.
                chip->setText(chip->fontMetrics().elidedText(isolatedName(name), Qt::ElideRight, 160));
                chip->setToolTip(name);
                flow->addWidget(chip);
            }
            flow->addStretch();
            _frame->body()->addWidget(chips);
        }
    } else if (!watchers && _backlinks) {
        conversations::ConversationListPtr conversations;
        try {
            if (const auto list = _container.read(conversations::conversationListProvider)) conversations = list->current();
        } catch (...) {
            // Without the list every message reads "a conversation".
        }
        if (_backlinks->isEmpty()) note(l.workItemSectionMentionedInEmpty(), QStringLiteral("item-mention-empty"));
        for (const WorkMessageBacklink &m : _backlinks->messages) {
            auto *row = new QToolButton(_frame);
            row->setObjectName(QStringLiteral("item-mention-message-") + m.messageId);
            row->setAutoRaise(true);
            row->setToolButtonStyle(Qt::ToolButtonTextOnly);
            // The general wording stands unless the conversation is found in the list below.
            QString where = l.workItemSectionMentionedInConversation();
            if (conversations) {
                if (const conversations::ConversationSummary *found = conversations->byId(m.conversationId)) {
                    where = found->conversation.kind == conversations::ConversationKind::channel
                                ? l.workItemSectionMentionedInChannel(
                                      isolatedName(found->conversation.name.value_or(QString())))
                                : l.workItemSectionMentionedInDirect();
                }
            }
            QString line = where;
            // A message may have no sender, or one the directory does not list; the line then
            // names only the place.
            if (m.senderId && members.contains(*m.senderId))
                line = l.workItemSectionMentionedInBy(isolatedName(members.value(*m.senderId).displayName),
                                                      where);
            QString snippet;
            // Joining the pieces removes the marks around each highlight. The button shows plain
            // text, so the highlighting itself is not drawn.
            for (const SnippetPiece &p : snippetPieces(m.snippet)) snippet += p.text;
            // createdAt is in microseconds and Qt expects milliseconds: 5,000,000 / 1000 = 5,000,
            // five seconds after the epoch.
            const QString when = formats.dateTimeShort(QDateTime::fromMSecsSinceEpoch(m.createdAt / 1000).toLocalTime());
            row->setText(line + QStringLiteral("  ·  ") + when + (snippet.isEmpty() ? QString() : QLatin1Char('\n') + snippet));
            // The route carries the message id along with the conversation, so the link points at
            // the message. It is captured by value below, since a reload may replace _backlinks
            // before the click.
            const QString location = Routes::conversation(m.conversationId, Routes::ChatOptions{m.messageId, std::nullopt});
            connect(row, &QToolButton::clicked, this, [this, location] {
                // Looked up at the click, not when the row is made; with no navigation function
                // set, the click does nothing.
                if (const auto go = _container.read(channels::channelGoProvider)) go(location);
            });
            _frame->body()->addWidget(row, 0, Qt::AlignLeft);
        }
        for (const WorkPageBacklink &p : _backlinks->pages) {
            auto *row = new QToolButton(_frame);
            row->setObjectName(QStringLiteral("item-mention-page-") + p.pageId);
            row->setAutoRaise(true);
            row->setText(isolatedName(p.title));
            const QString location = Routes::conversationDocsPage(p.conversationId, p.pageId);
            connect(row, &QToolButton::clicked, this, [this, location] {
                if (const auto go = _container.read(channels::channelGoProvider)) go(location);
            });
            _frame->body()->addWidget(row, 0, Qt::AlignLeft);
        }
    }
    traceItemScreenLater(this);
}

}  // namespace vantery::work
