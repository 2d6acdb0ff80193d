/*
 * Builds the rows of the conversation list from what the providers hold and runs what the user
 * does on them. Control runs in a loop: a provider change calls refresh, which gathers one
 * PaneInputs snapshot, turns it into rows through paneRows and hands the full set to the model.
 * Clicks, menus and drops navigate or call the shared list controller, and no handler moves a row
 * by itself. The pin reorder page uses the same row builder and keeps only the pinned rows. The
 * screen class places the list alone or beside a detail, by window width.
 */
#include "vantery/features/conversations/presentation/conversations_screen.h"

#include <QtCore/QDateTime>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/widgets/covering_view.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/local_db/lifecycle/disk_full_state.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/retranslation.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/core/widgets/width_layout.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/conversations/application/list_order_controller.h"
#include "vantery/features/conversations/domain/list_order.h"
#include "vantery/features/home/domain/breakpoints.h"
#include "vantery/features/home/presentation/list_detail_split.h"
#include "vantery/features/home/presentation/shell_app_bar.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/features/calls/application/live_meetings.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/status/presentation/presence_badge.h"

namespace vantery::conversations {

namespace {
// Message times are in microseconds and Qt takes milliseconds, so 1700000000123456 becomes
// 1700000000123; the integer division drops the last three digits. A conversation without a last
// message gets an empty text.
QString timeText(const AppFormats &formats, const std::optional<qint64> &micros) {
    if (!micros) return {};
    return formats.listTime(QDateTime::fromMSecsSinceEpoch(*micros / 1000, Qt::UTC));
}

// Builds one row from scratch. A value read here reaches a row that is already cached only when
// conversationRow puts it in the cache inputs or validate compares it, so a new input has to be
// added to one of the two.
ListRow buildConversationRow(const AppFormats &formats, const PaneInputs &in, const ConversationSummary &s,
                             std::optional<PinPlace> pin, bool dmPane) {
    ListRow row;
    row.kind = ListRow::Kind::conversation;
    row.key = QStringLiteral("row-") + s.id();
    row.summary = s;
    row.pin = pin;
    row.title = summaryTitle(formats, s, in.members, in.userId);
    row.line = summaryLine(formats, s, in.members, in.userId);
    row.titleSpoken = titleSemantics(formats.l10n(), s, row.title).value_or(QString());
    row.badge = rowBadge(formats, s);
    row.time = timeText(formats, s.conversation.lastMessageAt);
    row.selected = in.selectedId == s.id();
    if (pin) row.gripTooltip = formats.l10n().conversationsPinDragHandle();
    // A draft wins over the last message and shows in both panes; the last message itself is
    // looked up only in the DM pane.
    if (s.hasDraft) {
        row.preview = formats.l10n().conversationsDraft();
    } else if (dmPane) {
        if (auto it = in.lastMessages.constFind(s.id()); it != in.lastMessages.constEnd()) {
            // Counts the participants other than the user, so that the preview knows whether it
            // belongs to a group: with the user, A and B the count is 2 and the flag is true, with
            // the user and A it is 1 and the flag is false.
            int others = 0;
            for (const QString &id : s.participantIds) others += id != in.userId ? 1 : 0;
            row.preview = dmPreviewText(formats, *it, {}, others > 1, in.members, in.userId);
        }
    }
    // dmPartner gives nothing for channels, group DMs and agent DMs, so those rows keep an empty
    // presence.
    if (const std::optional<QString> partner = dmPartner(s, in.userId)) {
        if (auto it = in.presence.constFind(*partner); it != in.presence.constEnd()) {
            row.presence = it->first;
            row.presenceLabel = it->second;
        }
    }
    row.awaiting = in.awaiting.contains(s.id());
    if (const calls::LiveMeeting *meeting = in.meetings.of(s.id())) {
        row.meetingCount = meeting->count;
        row.meetingSpoken = formats.l10n().callsMeetingRowSemantics(int(meeting->count));
    }
    // Only DM rows carry avatar data; on a channel row the group flag and the avatar fields keep
    // their defaults.
    if (s.conversation.isDm()) {
        QStringList others;
        for (const QString &id : s.participantIds) {
            if (id != in.userId) others << id;
        }
        // A DM with nobody but the user has no others and counts as a group here. That also
        // protects the calls to others.first() below, which need a list that is not empty.
        row.group = others.size() != 1 || s.conversation.agentAppId.has_value();
        // The other person may not be in the member map yet; the row then leads with a question
        // mark instead of initials.
        row.avatarName = row.group ? QString() : (in.members.contains(others.first()) ? in.members[others.first()].displayName : QStringLiteral("?"));
        if (!row.group) {
            row.avatarKey = others.first();
            // The picture needs both a known member and an avatar key on that member. Without
            // either one avatarPicture stays empty, while avatarKey, the user id that picks the
            // colour, is set all the same.
            if (const auto it = in.members.constFind(others.first()); it != in.members.constEnd() && it->avatarKey)
                row.avatarPicture = AvatarRef{QStringLiteral("orgMember"), it->orgId, it->userId, it->avatarKey};
        }
    }
    return row;
}

// Returns the cached row when the inputs of this one conversation are equal to those it was built
// from, and builds and stores it otherwise. Without a cache, as on the reorder page, the row is
// built on each call.
ListRow conversationRow(const AppFormats &formats, const PaneInputs &in, const ConversationSummary &s,
                        std::optional<PinPlace> pin, bool dmPane, RowCache *cache) {
    if (!cache) return buildConversationRow(formats, in, s, pin, dmPane);
    // The order here follows the fields of RowCache::Inputs. The three empty places are the last
    // message, the presence and the meeting, which are filled by name below when they exist.
    RowCache::Inputs inputs{s,
                            pin,
                            dmPane,
                            in.selectedId == s.id(),
                            std::nullopt,
                            std::nullopt,
                            std::nullopt,
                            in.awaiting.contains(s.id())};
    // The last message counts only in the DM pane, because a channel row does not show it; a new
    // channel message makes a new row through the summary instead, for example by its last message
    // time.
    if (dmPane) {
        if (auto it = in.lastMessages.constFind(s.id()); it != in.lastMessages.constEnd()) inputs.last = *it;
    }
    if (const std::optional<QString> partner = dmPartner(s, in.userId)) {
        if (auto it = in.presence.constFind(*partner); it != in.presence.constEnd()) inputs.presence = *it;
    }
    if (const calls::LiveMeeting *meeting = in.meetings.of(s.id())) inputs.meeting = *meeting;
    auto it = cache->entries.find(s.id());
    // Both sides are compared by value, so a refresh that brings an equal copy of the summary
    // still finds the old row.
    if (it != cache->entries.end() && it->inputs == inputs) return it->row;
    // Counts the rows really built, which tells a cache hit from a miss.
    ++cache->built;
    ListRow row = buildConversationRow(formats, in, s, pin, dmPane);
    // Inserting replaces the former entry under this id, so the cache holds at most one row for a
    // conversation.
    cache->entries.insert(s.id(), RowCache::Entry{std::move(inputs), row});
    return row;
}

// Drops the cached rows when what every row reads has changed.
void validate(RowCache &cache, const AppFormats &formats, const PaneInputs &in) {
    // Titles and previews take names from the member map, and one person can appear in several
    // conversations. The names are therefore compared for the whole cache and not row by row.
    QHash<QString, QString> names;
    names.reserve(in.members.size());
    for (auto it = in.members.constBegin(); it != in.members.constEnd(); ++it) names.insert(it.key(), it->displayName);
    const QString locale = formats.locale().toString();
    // The time text is made when the row is built. Comparing the local date makes the first
    // refresh after midnight build the rows again, also for conversations in which nothing
    // happened.
    const QDate day = QDate::currentDate();
    // One difference in names, user, language or day is enough to drop all cached rows; if nothing
    // differs the cache is left as it is.
    if (names == cache.names && in.userId == cache.userId && locale == cache.locale && day == cache.day) return;
    cache.entries.clear();
    cache.names = std::move(names);
    cache.userId = in.userId;
    cache.locale = locale;
    cache.day = day;
}

// A row of the app's own words: what it says is what it draws.
void setWords(ListRow &row, const QString &words) {
    row.title = words;
    row.line = ShownText::appWords(words);
}

// Gives a plain header. The sort, add and reorder keys stay empty until the caller fills in those
// the header needs.
ListRow header(const QString &key, const QString &title) {
    ListRow row;
    row.kind = ListRow::Kind::header;
    row.key = key;
    setWords(row, title);
    return row;
}

// Callers drop the returned task, and a QCoro task runs on without its owner, so a failure has to
// be caught in here or nobody would see it. The parameters are values because the coroutine
// outlives the caller's statement, and the context may be destroyed before the task ends.
QCoro::Task<void> runGuarded(QPointer<QWidget> context, QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// Moves a pin and reads its new place aloud, or shows a toast on failure. The list is held as a
// shared pointer through the wait, and the pane as a QPointer, since the user may leave the pane
// before the answer comes.
QCoro::Task<void> moveAndAnnounce(QPointer<QWidget> pane, std::shared_ptr<ConversationListController> list,
                                  QString id, int target, std::function<void(QString)> announce) {
    // Taken before the wait, while the pane still exists.
    const AppFormats formats = AppFormats::of(pane);
    try {
        auto move = list->movePin(id, target);
        const std::optional<PinMoved> moved = co_await std::move(move);
        // No value means there is no new place to tell, so nothing is announced; that case is not
        // treated as an error.
        if (moved && pane) announce(formats.l10n().conversationsPinMoved(moved->position, moved->count));
    } catch (...) {
        if (pane) showErrorToast(pane, std::current_exception());
    }
}

// A drag shows no error: a failed move leaves the order as the store holds it.
QCoro::Task<void> dragMove(QPointer<QWidget> pane, std::shared_ptr<ConversationListController> list,
                           QString id, int target, std::function<void(QString)> announce) {
    // Taken before the wait, as in moveAndAnnounce, because the pane may be gone afterwards.
    const AppFormats formats = AppFormats::of(pane);
    try {
        auto move = list->movePin(id, target);
        const std::optional<PinMoved> moved = co_await std::move(move);
        if (moved && pane) announce(formats.l10n().conversationsPinMoved(moved->position, moved->count));
    } catch (...) {
        logSafe(QStringLiteral("conversations: a dragged pin did not move"), std::current_exception());
    }
}

}  // namespace

// Finds the one other person of a DM. With the user and A it gives A; with the user, A and B, or
// with the user alone, it gives nothing. Channels and DMs with an agent app give nothing either.
std::optional<QString> dmPartner(const ConversationSummary &summary, const QString &userId) {
    if (!summary.conversation.isDm() || summary.conversation.agentAppId) return std::nullopt;
    std::optional<QString> partner;
    for (const QString &id : summary.participantIds) {
        if (id == userId) continue;
        // A second id that is not the user's makes this a group, and a group has no single
        // partner.
        if (partner) return std::nullopt;
        partner = id;
    }
    return partner;
}

// Lays the rows out from top to bottom: Threads (channels only), the pinned header with its pins,
// the section header, a note if one applies, the other conversations, the archived group and the
// browse row. The order inside a section comes from orderConversationList; this function only
// splits it into groups.
std::vector<ListRow> paneRows(const AppFormats &formats, const PaneInputs &in, RowCache *cache) {
    // Must come before the first conversationRow call, or rows with old names, language or dates
    // would be handed out from the cache.
    if (cache) validate(*cache, formats, in);
    const AppLocalizations &l10n = formats.l10n();
    const bool dmPane = in.section == ConversationSection::dms;
    // Lets DMs be ordered by the title the user sees. It refers to the parameters of this call and
    // must not be kept beyond it; for channels it stays empty.
    NameOf dmName;
    if (dmPane) dmName = [&](const ConversationSummary &s) { return summaryTitle(formats, s, in.members, in.userId); };
    // Before the list has loaded there is no list to read, and an empty one stands in, so the
    // headers are there from the start.
    const ConversationListData data = orderConversationList(in.list ? *in.list : ConversationListData{}, in.order,
                                                            formats.locale().languageCode(), dmName);
    std::vector<ListRow> rows;
    const auto &section = dmPane ? data.dms : data.channels;
    // Points into data, which lives until the function returns and is not changed after this. The
    // rows copy their summaries, so no pointer leaves the function.
    std::vector<const ConversationSummary *> pins;
    for (const auto &s : section) {
        if (s.isPinned()) pins.push_back(&s);
    }
    if (!dmPane) {
        ListRow threads;
        threads.kind = ListRow::Kind::threads;
        threads.key = QStringLiteral("threads-row");
        setWords(threads, l10n.threadsInboxTitle());
        threads.count = in.threadsUnread;
        // The row is always there in the channel pane, but with nothing unread it has no badge.
        if (in.threadsUnread > 0) {
            threads.badge = RowBadge{RowBadge::Kind::unread, formats.number(in.threadsUnread),
                                     l10n.conversationsThreadsBadgeSemantics(in.threadsUnread)};
        }
        threads.selected = in.threadsOpen;
        rows.push_back(threads);
    }
    if (!pins.empty()) {
        ListRow pinnedHeader = header(dmPane ? QStringLiteral("pinned-dms") : QStringLiteral("pinned-channels"),
                                      l10n.conversationsPinnedSection());
        // A single pin has no other place to go, so the reorder button needs at least two.
        if (pins.size() > 1) {
            pinnedHeader.reorderKey = QStringLiteral("reorder-pins");
            pinnedHeader.reorderTooltip = l10n.conversationsReorderPins();
        }
        rows.push_back(pinnedHeader);
        for (size_t i = 0; i < pins.size(); ++i) {
            // The place is the number of pins and a zero-based index: the second of three pins
            // gets 3 and 1. It is part of the cached inputs, so pinning one more conversation
            // rebuilds the other pinned rows too.
            rows.push_back(conversationRow(formats, in, *pins[i], PinPlace{int(pins.size()), int(i)}, dmPane, cache));
        }
    }
    ListRow sectionHeader = header(dmPane ? QStringLiteral("dms-header") : QStringLiteral("channels-header"),
                                   dmPane ? l10n.settingsListOrderDms() : l10n.homeNavChannels());
    sectionHeader.sortKey = dmPane ? QStringLiteral("sort-dms") : QStringLiteral("sort-channels");
    sectionHeader.sortTooltip = l10n.conversationsSortTooltip();
    // Anyone can start a DM, while creating a channel needs canCreate. Without an add key the
    // header has no add button.
    if (dmPane || in.canCreate) {
        sectionHeader.addKey = dmPane ? QStringLiteral("new-dm") : QStringLiteral("create-channel");
        // When a connection is needed the button stays in its place but is disabled, and its
        // tooltip gives the reason instead of the action.
        sectionHeader.addEnabled = !in.needsConnection;
        sectionHeader.addTooltip = in.needsConnection ? l10n.localDataNeedsConnection()
                                   : dmPane            ? l10n.conversationsNewMessage()
                                                       : l10n.conversationsCreateChannel();
    }
    rows.push_back(sectionHeader);
    const bool waiting = in.list && in.list->firstLoadPending;
    // The first copy could not be stored: the list says why it stays empty, and fills by itself
    // once there is room.
    if (waiting && section.empty() && local_db::appDiskFullState().full()) {
        // The kind stays at its default, note, which activate ignores.
        ListRow note;
        note.key = QStringLiteral("disk-full");
        setWords(note, l10n.errorDiskFull());
        rows.push_back(note);
    }
    // While the first load is still pending an empty section proves nothing, so the text about
    // having no DMs waits until the load is over.
    if (dmPane && section.empty() && !waiting) {
        ListRow note;
        note.key = QStringLiteral("no-dms");
        setWords(note, l10n.conversationsNoDms());
        rows.push_back(note);
    }
    std::vector<const ConversationSummary *> archived;
    for (const auto &s : section) {
        // Pinned rows were added above. This test comes before the one for archived, so a channel
        // that is both pinned and archived shows among the pins and is not counted in the archived
        // group.
        if (s.isPinned()) continue;
        // Only channels are grouped this way; an archived DM stays among the other DMs.
        if (!dmPane && s.conversation.isArchived) {
            archived.push_back(&s);
            continue;
        }
        rows.push_back(conversationRow(formats, in, s, std::nullopt, dmPane, cache));
    }
    if (!archived.empty()) {
        bool open = in.archivedExpanded;
        // The selected conversation keeps the group open even when archivedExpanded is false, so
        // that the row the user is reading does not vanish from the list.
        for (const auto *s : archived) open = open || in.selectedId == s->id();
        ListRow group;
        group.kind = ListRow::Kind::archivedGroup;
        group.key = QStringLiteral("archived-channels");
        setWords(group, l10n.conversationsArchivedGroup(int(archived.size())));
        group.count = int(archived.size());
        // Holds the state as drawn, not the stored flag; activate takes the opposite of this value
        // on a click.
        group.expanded = open;
        rows.push_back(group);
        if (open) {
            for (const auto *s : archived) {
                // The DM flag can be a plain false, because the archived list is filled only in
                // the channel pane.
                ListRow row = conversationRow(formats, in, *s, std::nullopt, false, cache);
                rows.push_back(row);
            }
        }
    }
    // The browse row follows the same right as creating a channel. It shows a number only when
    // there are channels to join.
    if (!dmPane && in.canCreate) {
        ListRow browse;
        browse.kind = ListRow::Kind::browse;
        browse.key = QStringLiteral("browse-channels");
        setWords(browse, data.joinable.empty() ? l10n.conversationsBrowseChannels()
                                               : l10n.conversationsBrowseChannelsCount(int(data.joinable.size())));
        rows.push_back(browse);
    }
    return rows;
}

// Runs the full paneRows and keeps the rows that have a pin place, so the order and the indexes
// match those of the pane. No cache is passed: the rows are changed here, and a fresh vector can
// be moved from.
std::vector<ListRow> pinnedRows(const AppFormats &formats, const PaneInputs &in) {
    std::vector<ListRow> out;
    for (ListRow &row : paneRows(formats, in)) {
        if (!row.pin) continue;
        row.gripAlways = true;
        row.selected = false;
        out.push_back(std::move(row));
    }
    return out;
}

// Builds the bar and the view, connects the signals, starts listening to the providers and fills
// the rows last, since refresh needs the view and its model.
ConversationListPane::ConversationListPane(ProviderContainer &container, ConversationSection section,
                                           std::optional<QString> selectedId, bool threadsOpen, Navigate go,
                                           QWidget *parent)
    : QWidget(parent),
      _container(container),
      _section(section),
      _selectedId(std::move(selectedId)),
      _threadsOpen(threadsOpen),
      _go(std::move(go)) {
    setObjectName(section == ConversationSection::dms ? QStringLiteral("dm-list-pane")
                                                      : QStringLiteral("channel-list-pane"));
    const AppLocalizations &l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new ShellAppBar(section == ConversationSection::dms ? l10n.homeNavDms() : l10n.homeNavChannels(), this);
    _bar->addAction(new ListPaneCollapseButton(_bar));
    column->addWidget(_bar);
    _view = new ConversationListView(this);
    _view->setObjectName(section == ConversationSection::dms ? QStringLiteral("dm-list")
                                                             : QStringLiteral("conversation-list"));
    try {
        _view->setPictures(container.read(paintedAvatarsProvider));
    } catch (...) {
        // No pictures bound: the initials stay.
    }
    column->addWidget(_view, 1);
    // The label stays hidden and out of the layout. It only carries the text of a pin move to the
    // screen reader, see announce.
    _announcer = new QLabel(this);
    _announcer->setObjectName(QStringLiteral("pin-move-announcer"));
    _announcer->hide();

    connect(_view, &ConversationListView::activated, this, &ConversationListPane::activate);
    connect(_view, &ConversationListView::menuRequested, this, &ConversationListPane::openRowMenu);
    connect(_view, &ConversationListView::pinDropped, this, &ConversationListPane::dropPin);
    // Handles the three header buttons. The other parts, such as the grip or the meeting mark,
    // fall through without an action here.
    connect(_view, &ConversationListView::partClicked, this, [this](const ListRow &row, RowPart part, QPoint at) {
        if (part == RowPart::reorder) {
            openReorderPins(_container, this, _section == ConversationSection::dms);
        } else if (part == RowPart::sort) {
            openSortMenu(at);
        } else if (part == RowPart::add && row.addEnabled) {
            // Read at the click and not at construction, and an empty function is skipped. A
            // disabled add button does not get this far.
            const ConversationStarters starters = _container.read(conversationStartersProvider);
            const auto &open = _section == ConversationSection::dms ? starters.newDm : starters.createChannel;
            if (open) open(window());
        }
    });

    // Its rows are composed here: a new language composes them again.
    followLanguage(this, [this] { scheduleRefresh(); });
    // The disk state belongs to the whole app and outlives the pane; passing this as the context
    // makes Qt drop the connection when the pane is destroyed.
    connect(&local_db::appDiskFullState(), &local_db::DiskFullState::changed, this, [this] { scheduleRefresh(); });
    // The new value is ignored, because refresh reads all the providers again. One callback
    // therefore serves subscriptions of different types. It holds a bare this, so the
    // subscriptions are kept in the pane's own _subs.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<std::shared_ptr<ConversationListController>>(conversationListProvider, changed));
    _subs.push_back(
        container.listen<std::shared_ptr<ConversationListOrderController>>(conversationListOrderProvider, changed));
    _subs.push_back(container.listen<bool>(conversationActionsNeedConnectionProvider, changed));
    _subs.push_back(container.listen<std::optional<OrgMembership>>(currentOrgProvider, changed));
    _subs.push_back(container.listen<Members>(conversationMembersProvider, changed));
    _subs.push_back(container.listen<int>(threadsUnreadCountProvider, changed));
    // Only the DM pane shows last messages, so the channel pane is not refreshed for them.
    if (section == ConversationSection::dms) {
        _subs.push_back(container.listen<std::shared_ptr<DmLastMessagesStream>>(dmLastMessagesProvider, changed));
    }
    _subs.push_back(container.listen<std::shared_ptr<calls::LiveMeetingsStream>>(calls::liveMeetingsProvider, changed));
    _subs.push_back(container.listen<QSet<QString>>(awaitingAnswerConversationsProvider, changed));
    refresh();
}

ConversationListPane::~ConversationListPane() = default;

void ConversationListPane::setLeading(const LeadingFactory &leading) {
    // The width of the window decides, not that of the pane, which stays narrow when it stands
    // beside a detail.
    const double width = window() ? window()->width() : this->width();
    _bar->setLeading(leading(_bar), accountPillLeadingWidthOf(width));
    // The pill leads the bar only where no side rail shows it.
    _bar->setLeadingVisible(!Breakpoints::hasRail(width));
}

// Takes one snapshot of all the providers, so that the rows of a refresh agree with each other.
// Selection, the Threads state and the archived flag belong to the caller, who fills them in; the
// reorder page leaves them at their defaults.
PaneInputs gatherPaneInputs(ProviderContainer &container, ConversationSection section, const QWidget *context) {
    PaneInputs in;
    in.section = section;
    in.list = container.read(conversationListProvider)->current();
    // The order controller may be absent, and the default order then applies. The list controller
    // is used without such a test, so its provider has to give one.
    if (auto order = container.read(conversationListOrderProvider)) in.order = order->state();
    in.userId = container.read(currentUserIdProvider).value_or(QString());
    in.needsConnection = container.read(conversationActionsNeedConnectionProvider);
    const std::optional<OrgMembership> org = container.read(currentOrgProvider);
    // Guests cannot create channels, and neither can anyone while no organisation is current.
    in.canCreate = org && org->role != OrgRole::guest;
    in.members = container.read(conversationMembersProvider);
    in.threadsUnread = container.read(threadsUnreadCountProvider);
    // Two tests are needed: the stream may not exist, or it may exist and have no state yet. In
    // both cases the meetings stay empty.
    if (auto meetings = container.read(calls::liveMeetingsProvider); meetings && meetings->state()) {
        in.meetings = *meetings->state();
    }
    in.awaiting = container.read(awaitingAnswerConversationsProvider);
    // Last messages and presence are used by DM rows only, so the channel pane stops here and
    // skips the lookups for each person.
    if (section != ConversationSection::dms) return in;
    if (auto last = container.read(dmLastMessagesProvider); last && last->state()) in.lastMessages = *last->state();
    // Presence is kept for a member of an organisation, so without a current one no dots are
    // looked up.
    if (const std::optional<QString> orgId = container.read(currentOrgIdProvider); orgId && in.list) {
        const AppLocalizations &l10n = AppFormats::of(context).l10n();
        for (const auto &s : in.list->dms) {
            const std::optional<QString> partner = dmPartner(s, in.userId);
            // Group DMs have no partner, and a person who already has a dot from an earlier DM is
            // not looked up again.
            if (!partner || in.presence.contains(*partner)) continue;
            if (const std::optional<MemberDot> dot = memberDot(container, l10n, *orgId, *partner)) {
                in.presence.insert(*partner, {dot->state, dot->label});
            }
        }
    }
    return in;
}

// Adds to the shared snapshot what only this pane knows.
PaneInputs ConversationListPane::inputs() const {
    PaneInputs in = gatherPaneInputs(_container, _section, this);
    in.selectedId = _selectedId;
    in.threadsOpen = _threadsOpen;
    in.archivedExpanded = _archivedExpanded;
    return in;
}

void ConversationListPane::refresh() {
    // Reading a provider or changing the rows can call a listener, which calls refresh again. The
    // flag makes such a nested call return at once instead of running inside the outer one.
    if (_refreshing) return;
    _refreshing = true;
    const PaneInputs in = inputs();
    // Uses the same snapshot as the rows, so the people followed are the partners of the DMs about
    // to be shown.
    followPresence(in);
    _view->listModel()->setRows(paneRows(AppFormats::of(this), in, &_rows));
    // A large organisation's first load takes a while: a ring says its rows are on the way.
    const ConversationListData *list = in.list.get();
    // The ring shows only while rows can still arrive and nothing else explains the empty list.
    // Without a connection it would turn for nothing, and on a full disk paneRows shows a note
    // instead. Only this pane's section counts, so loaded channels do not hide the ring of the DM
    // pane.
    _view->setLoading(list && list->firstLoadPending && !in.needsConnection && !local_db::appDiskFullState().full() &&
                      (_section == ConversationSection::dms ? list->dms : list->channels).empty());
    _refreshing = false;
}

void ConversationListPane::scheduleRefresh() {
    // Later and once, so that a burst of presence changes paints once.
    if (_refreshQueued) return;
    // Set until the queued call runs. Ten changes before the next turn of the event loop lead to
    // one refresh.
    _refreshQueued = true;
    QPointer<ConversationListPane> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // Cleared before the refresh, so a change that comes in during it can queue another.
            self->_refreshQueued = false;
            self->refresh();
        },
        Qt::QueuedConnection);
}

// Brings the presence subscriptions in line with the DM partners in the list. If A and B are
// followed and B and C are wanted, A is dropped, B keeps its subscriptions and C gets new ones. In
// the channel pane nobody is wanted.
void ConversationListPane::followPresence(const PaneInputs &in) {
    const std::optional<QString> orgId = _container.read(currentOrgIdProvider);
    QSet<QString> wanted;
    if (orgId && in.list && _section == ConversationSection::dms) {
        for (const auto &s : in.list->dms) {
            if (const std::optional<QString> partner = dmPartner(s, in.userId)) wanted.insert(*partner);
        }
    }
    for (auto it = _presenceSubs.begin(); it != _presenceSubs.end();) {
        // Erasing invalidates the current iterator, so the loop goes on from the one that erase
        // returns.
        it = wanted.contains(it->first) ? std::next(it) : _presenceSubs.erase(it);
    }
    for (const QString &userId : wanted) {
        if (_presenceSubs.count(userId)) continue;
        // The organisation is set here, because without one the wanted set is empty and the loop
        // does not run.
        const MemberKey key{*orgId, userId};
        QPointer<ConversationListPane> self(this);
        // Goes through the queue and not straight to refresh. This function runs inside refresh,
        // where a direct call would be turned away by the _refreshing flag.
        auto again = [self](const auto &) {
            if (self) self->scheduleRefresh();
        };
        // Presence, being in a call and the status are separate providers. They are stored
        // together under the user id, so one erase drops all three.
        std::vector<ProviderSubscription> subs;
        subs.push_back(_container.listen<PresenceStatus>(memberPresenceProvider(key), again));
        subs.push_back(_container.listen<bool>(memberInCallProvider(key), again));
        subs.push_back(_container.listen<std::optional<UserStatus>>(memberStatusProvider(key), again));
        _presenceSubs.emplace(userId, std::move(subs));
    }
}

// Speaks a text without showing anything. The label's text and accessible name are set before the
// alert goes out, as a screen reader may ask for them as soon as it hears of the alert.
void ConversationListPane::announce(const QString &text) {
    _announced = text;
    _announcer->setText(text);
    _announcer->setAccessibleName(text);
    QAccessibleEvent event(_announcer, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

void ConversationListPane::activate(const ListRow &row) {
    switch (row.kind) {
        case ListRow::Kind::conversation: {
            // The summary can be read without a test, because rows of this kind are made only by
            // buildConversationRow, which sets it.
            const ConversationSummary &s = *row.summary;
            // Runs only when the list stands alone. Beside a detail pane the relayout of the
            // screen turns this off, so that one opening is not recorded twice.
            if (_recordsOpen) _container.read(conversationListProvider)->opened(s.id());
            if (_go) _go(Routes::chat(s.id(), s.conversation.isDm()));
            break;
        }
        case ListRow::Kind::threads:
            if (_go) _go(Routes::conversationsThreads);
            break;
        case ListRow::Kind::browse:
            if (_go) _go(Routes::conversationsBrowse);
            break;
        case ListRow::Kind::archivedGroup:
            // Takes the opposite of what the user saw on the row. A group that is open only
            // because of the selected channel is therefore stored as closed, and it stays open
            // until the selection moves away.
            _archivedExpanded = !row.expanded;
            refresh();
            break;
        // Headers and notes have no action of their own; the header buttons arrive through
        // partClicked.
        default:
            break;
    }
}

// Carries out an entry of the row menu. The calls to the controller run on after this returns,
// with errors shown on the pane if it still exists.
void ConversationListPane::runAction(const ConversationSummary &summary, ConversationRowAction action,
                                     std::optional<PinPlace> pin) {
    auto list = _container.read(conversationListProvider);
    QPointer<QWidget> guard(this);
    switch (action) {
        case ConversationRowAction::pin:
            runGuarded(guard, list->pin(summary.id()));
            break;
        case ConversationRowAction::unpin:
            runGuarded(guard, list->setPin(summary.id(), std::nullopt));
            break;
        case ConversationRowAction::moveUp:
        case ConversationRowAction::moveDown:
            if (pin) {
                // The target is the zero-based index after the move: from index 2, up gives 1 and
                // down gives 3. Without a pin place there is nothing to count from and the action
                // does nothing.
                const int target = pin->index + (action == ConversationRowAction::moveUp ? -1 : 1);
                QPointer<ConversationListPane> pane(this);
                // The callback holds a QPointer, because the answer can arrive after the pane is
                // destroyed.
                moveAndAnnounce(pane.data(), list, summary.id(), target, [pane](QString text) {
                    if (pane) pane->announce(text);
                });
            }
            break;
        case ConversationRowAction::reorderPins:
            openReorderPins(_container, this, summary.conversation.isDm());
            break;
        case ConversationRowAction::mute:
            runGuarded(guard, list->setNotifyLevel(summary.id(), NotifyLevel::none));
            break;
        case ConversationRowAction::unmute:
            // Unmuting sets the level to all, whatever the level was before the conversation was
            // muted.
            runGuarded(guard, list->setNotifyLevel(summary.id(), NotifyLevel::all));
            break;
    }
}

// The target counts among the other pins, without the dragged one. In that count the row's own
// index means that nothing moves: with A, B and C, dropping B between A and C gives 1, its present
// index.
void ConversationListPane::dropPin(const ListRow &row, int target) {
    if (!row.summary || !row.pin || target == row.pin->index) return;  // dropped on its own place
    QPointer<ConversationListPane> pane(this);
    dragMove(pane.data(), _container.read(conversationListProvider), row.summary->id(), target, [pane](QString text) {
        if (pane) pane->announce(text);
    });
}

namespace {
QIcon drawnRowActionIcon(ConversationRowAction action, const QColor &color) {
    // 40 by 40 real pixels at a ratio of 2 give a drawing area of 20 by 20, and all the
    // coordinates below are in that area.
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (action) {
        case ConversationRowAction::pin:
        case ConversationRowAction::unpin: {
            // Pin and unpin share one outline; the filled head is what tells unpin apart.
            if (action == ConversationRowAction::unpin) p.setBrush(color);
            QPainterPath head;
            head.moveTo(7, 3);
            head.lineTo(13, 3);
            head.lineTo(12, 8);
            head.lineTo(15, 11);
            head.lineTo(5, 11);
            head.lineTo(8, 8);
            head.closeSubpath();
            p.drawPath(head);
            p.drawLine(QPointF(10, 11), QPointF(10, 17));
            break;
        }
        case ConversationRowAction::moveUp:
        case ConversationRowAction::moveDown: {
            const bool up = action == ConversationRowAction::moveUp;
            p.drawLine(QPointF(10, 4), QPointF(10, 16));
            // The shaft is the same for both arrows and only the head changes ends: up has its tip
            // at 4 and its barbs back at 9, down has them at 16 and 11.
            const qreal tip = up ? 4 : 16, back = up ? 9 : 11;
            p.drawLine(QPointF(10, tip), QPointF(5, back));
            p.drawLine(QPointF(10, tip), QPointF(15, back));
            break;
        }
        case ConversationRowAction::reorderPins:
            for (const qreal y : {6.0, 10.0, 14.0}) p.drawLine(QPointF(4, y), QPointF(16, y));
            break;
        case ConversationRowAction::mute:
        case ConversationRowAction::unmute: {
            QPainterPath bell;
            // The outline starts at the lower left, runs along the rim, then up the right side,
            // over the top at 10, 4 and down the left side to where it began. The curves mirror
            // each other around x = 10.
            bell.moveTo(5, 14);
            bell.lineTo(15, 14);
            bell.cubicTo(13.5, 12.5, 14, 10, 14, 8.5);
            bell.cubicTo(14, 5.8, 12.3, 4, 10, 4);
            bell.cubicTo(7.7, 4, 6, 5.8, 6, 8.5);
            bell.cubicTo(6, 10, 6.5, 12.5, 5, 14);
            p.drawPath(bell);
            p.drawLine(QPointF(8.5, 16.5), QPointF(11.5, 16.5));
            // Both actions draw the bell, and mute adds the stroke across it. The icon shows what
            // the action leads to, not the present state.
            if (action == ConversationRowAction::mute) p.drawLine(QPointF(3, 3), QPointF(17, 17));
            break;
        }
    }
    // The painter has to finish before the pixmap is copied into the icon, since a pixmap should
    // not be copied while it is being painted on.
    p.end();
    return QIcon(pixmap);
}

// The row action's icon at 20 pixels: push pins, arrows, the reorder lines and the bell; made
// once per action and colour, as each menu opened draws them again.
QIcon rowActionIcon(ConversationRowAction action, const QColor &color) {
    // The action's number and the colour are part of the lookup, so a theme with another ink gets
    // its own icon and does not reuse the old one.
    return sharedGlyphIcon(GlyphFamily::conversationRows, int(action), color, 20,
                           [&] { return drawnRowActionIcon(action, color); });
}
}  // namespace

void ConversationListPane::openRowMenu(const ListRow &row, QPoint global) {
    // Only conversation rows carry a summary; headers, notes and the other rows have no menu.
    if (!row.summary) return;
    const AppLocalizations &l10n = AppFormats::of(this).l10n();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row-menu"));
    menu->setAccessibleName(l10n.conversationsRowActionsHint());
    // popup returns at once and nobody else deletes the menu, so it deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Items 48 pixels high, each with its 20-pixel icon 12 pixels before the label.
    setKitLook(menu, "row-menu");
    const QColor ink = AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant);
    // Copies, because the menu stays open after this function returns. By the time an entry is
    // chosen the row behind the reference is gone and the model may hold other rows.
    const ConversationSummary summary = *row.summary;
    const std::optional<PinPlace> pin = row.pin;
    const QString key = row.key;
    QPointer<ConversationListPane> pane(this);
    for (ConversationRowAction action : conversationRowActions(summary, false, pin)) {
        QAction *item = menu->addAction(rowActionIcon(action, ink), rowActionLabel(l10n, action));
        item->setObjectName(QStringLiteral("row-action-") + rowActionName(action));
        connect(item, &QAction::triggered, this, [pane, summary, action, pin, key] {
            // A row that left the screen meanwhile is not acted on.
            if (pane && pane->view()->listModel()->indexOfKey(key) >= 0) pane->runAction(summary, action, pin);
        });
    }
    menu->popup(global);
}

void ConversationListPane::openSortMenu(QPoint global) {
    const AppLocalizations &l10n = AppFormats::of(this).l10n();
    auto order = _container.read(conversationListOrderProvider);
    const bool dms = _section == ConversationSection::dms;
    // Without an order controller the menu marks alphabetical as the current choice.
    const ConversationSort current = order ? (dms ? order->state().dms : order->state().channels)
                                           : ConversationSort::alphabetical;
    auto *menu = new QMenu(this);
    menu->setObjectName(dms ? QStringLiteral("sort-dms") : QStringLiteral("sort-channels"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Each entry pairs the sort with its object name and label. Only the entry equal to the
    // current sort is checked.
    for (auto [sort, key, label] : {std::tuple{ConversationSort::alphabetical, "sort-az", l10n.conversationsSortAz()},
                                    std::tuple{ConversationSort::recent, "sort-recent", l10n.conversationsSortRecent()}}) {
        QAction *item = menu->addAction(label);
        item->setObjectName(QString::fromLatin1(key));
        item->setCheckable(true);
        item->setChecked(sort == current);
        const ConversationSort chosen = sort;
        // The menu outlives this function, so the controller is captured as a shared pointer, and
        // the section and the sort as plain values.
        connect(item, &QAction::triggered, this, [order, dms, chosen] { setConversationSort(order, dms, chosen); });
    }
    menu->popup(global);
}

// Builds the list pane and a placeholder detail, then lets relayout decide how they are placed.
// The layout has to exist before relayout is called, because relayout uses it without a test.
ConversationsScreen::ConversationsScreen(ProviderContainer &container, ConversationSection section,
                                         std::optional<QString> selectedId, Navigate go,
                                         std::shared_ptr<PrefsStore> prefs, QWidget *parent, LeadingFactory leading)
    : QWidget(parent), _prefs(std::move(prefs)) {
    setObjectName(section == ConversationSection::dms ? QStringLiteral("dm-conversations-screen")
                                                      : QStringLiteral("conversations-screen"));
    _pane = new ConversationListPane(container, section, std::move(selectedId), false, std::move(go), this);
    if (leading) _pane->setLeading(leading);
    _detail = new QWidget(this);
    _detail->setObjectName(QStringLiteral("nothing-selected"));
    auto *detailColumn = new QVBoxLayout(_detail);
    auto *pick = new QLabel(AppFormats::of(parent ? parent : this).l10n().conversationsPickOne(), _detail);
    QFont f = pick->font();
    f.setPixelSize(16);
    f.setWeight(QFont::Medium);
    pick->setFont(f);
    pick->setAlignment(Qt::AlignCenter);
    detailColumn->addWidget(pick);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    relayout();
}

// Replaces the detail widget and takes ownership of the new one through its parent. The new widget
// must not be the current one, which is scheduled for deletion here.
void ConversationsScreen::setDetail(QWidget *detail) {
    QWidget *old = _detail;
    // Deletes only the layout items; the widgets they stood for live on with their parents.
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0)) delete item;
    // While split, the pane is inside the splitter. It has to be taken out before the splitter is
    // deleted, or it would be deleted along with it.
    _pane->setParent(this);
    old->setParent(nullptr);
    old->deleteLater();
    if (_split) {
        _split->deleteLater();
        _split = nullptr;
    }
    _detail = detail;
    _detail->setParent(this);
    // The layout is empty at this point, which carries relayout past its early return even when
    // the width class has not changed.
    relayout();
}

// Makes the screen lay itself out as if the window had this width; no value goes back to the real
// one. The split may have existed before the call, so it is told separately, also when the
// override is removed.
void ConversationsScreen::setWindowWidthOverride(std::optional<double> width) {
    _widthOverride = width;
    relayout();
    if (_split) _split->setWindowWidthOverride(width);
}

void ConversationsScreen::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    relayoutForWidth(this, [&] { relayout(); });
}

// Switches between the list alone and the list beside the detail. Both widgets are kept through a
// switch, so the pane keeps its rows and the detail its content.
void ConversationsScreen::relayout() {
    const double width = _widthOverride.value_or(window() ? window()->width() : this->width());
    const bool wide = Breakpoints::isListDetail(width);
    // Comes before the early return, because the side rail has a breakpoint check of its own and
    // can appear or go while the split stays as it is.
    _pane->appBar()->setLeadingVisible(!Breakpoints::hasRail(width));
    // Resizing calls this often, and within the same width class nothing has to be rebuilt. The
    // count test lets the first call and the one from setDetail through, when the layout is still
    // empty.
    if (wide == isSplit() && layout()->count() > 0) return;
    auto *column = static_cast<QVBoxLayout *>(layout());
    while (QLayoutItem *item = column->takeAt(0)) delete item;
    if (wide) {
        _split = new ListDetailSplit(QStringLiteral("conversations"), 320, _pane, _detail, _prefs, this);
        if (_widthOverride) _split->setWindowWidthOverride(_widthOverride);
        // Changing a widget's parent hides it in Qt, and the narrow layout hides the detail by
        // intent, so it has to be shown again.
        _detail->show();
        column->addWidget(_split);
    } else {
        // Both widgets leave the splitter before it is deleted, since a parent deletes its
        // children.
        _pane->setParent(this);
        _detail->setParent(this);
        // Hidden and not destroyed, so the same detail comes back when the window grows wide
        // again.
        _detail->hide();
        if (_split) {
            _split->deleteLater();
            _split = nullptr;
        }
        column->addWidget(_pane);
        // Changing the parent has hidden the pane, so it has to be shown again.
        _pane->show();
    }
    // Beside a detail pane the detail records the opening; alone, the row does.
    _pane->setRecordsOpen(!wide);
}

ReorderPinsScreen::ReorderPinsScreen(ProviderContainer &container, bool dms, QWidget *parent)
    : QWidget(parent), _container(container), _section(dms ? ConversationSection::dms : ConversationSection::channels) {
    setObjectName(QStringLiteral("reorder-pins-screen"));
    // Promises Qt that the page paints its whole area, which paintEvent keeps by filling the full
    // rect. Without that fill, old pixels would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const AppLocalizations &l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new ShellAppBar(l10n.conversationsReorderPins(), this);
    _bar->setHoist(false);
    QPointer<ReorderPinsScreen> self(this);
    // The button closes the page through the normal close path, so closed is emitted and the page
    // deletes itself just as with Escape.
    _bar->setBackButton([self] { if (self) self->close(); }, true, QStringLiteral("reorder-pins-close"));
    column->addWidget(_bar);
    _view = new ConversationListView(this);
    _view->setObjectName(QStringLiteral("reorder-pins-list"));
    column->addWidget(_view, 1);
    _announcer = new QLabel(this);
    _announcer->setObjectName(QStringLiteral("pin-move-announcer"));
    _announcer->hide();
    connect(_view, &ConversationListView::pinDropped, this, &ReorderPinsScreen::dropPin);
    connect(_view, &ConversationListView::menuRequested, this, &ReorderPinsScreen::openRowMenu);
    // As in the pane, the value is ignored and the rows are read again. The list, its order and
    // the members settle which pins there are, in what order and under what names.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<std::shared_ptr<ConversationListController>>(conversationListProvider, changed));
    _subs.push_back(
        container.listen<std::shared_ptr<ConversationListOrderController>>(conversationListOrderProvider, changed));
    _subs.push_back(container.listen<Members>(conversationMembersProvider, changed));
    refresh();
}

ReorderPinsScreen::~ReorderPinsScreen() = default;

void ReorderPinsScreen::refresh() {
    // Gathers and builds everything anew each time without a row cache; the model ignores a result
    // equal to what it shows.
    _view->listModel()->setRows(pinnedRows(AppFormats::of(this), gatherPaneInputs(_container, _section, this)));
}

void ReorderPinsScreen::announce(const QString &text) {
    _announced = text;
    _announcer->setText(text);
    _announcer->setAccessibleName(text);
    QAccessibleEvent event(_announcer, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// The common path for a drop and a menu entry. A row without a summary or a pin place, or a move
// to the place it already has, ends here without a call to the controller.
void ReorderPinsScreen::move(const ListRow &row, int target, bool fromMenu) {
    if (!row.summary || !row.pin || target == row.pin->index) return;
    QPointer<ReorderPinsScreen> self(this);
    auto announceTo = [self](QString text) {
        if (self) self->announce(text);
    };
    // The coroutines keep their own reference to the list, so closing the page does not break off
    // a move that has begun.
    auto list = _container.read(conversationListProvider);
    // From the menu a failure shows; a drag leaves the order as the store holds it.
    if (fromMenu) {
        moveAndAnnounce(self.data(), list, row.summary->id(), target, announceTo);
    } else {
        dragMove(self.data(), list, row.summary->id(), target, announceTo);
    }
}

void ReorderPinsScreen::dropPin(const ListRow &row, int target) { move(row, target, false); }

void ReorderPinsScreen::openRowMenu(const ListRow &row, QPoint global) {
    if (!row.summary || !row.pin) return;
    const AppLocalizations &l10n = AppFormats::of(this).l10n();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("row-menu"));
    menu->setAccessibleName(l10n.conversationsRowActionsHint());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Items 48 pixels high, each with its 20-pixel icon 12 pixels before the label.
    setKitLook(menu, "row-menu");
    const QColor ink = AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant);
    QPointer<ReorderPinsScreen> self(this);
    // The entries run after this function has returned, so they work on a copy and not on the
    // reference.
    const ListRow copy = row;
    for (ConversationRowAction action : conversationRowActions(*row.summary, false, row.pin)) {
        // Takes the same actions as the pane's menu but keeps only the moves; pinning, muting and
        // opening this page again have no place here.
        if (action != ConversationRowAction::moveUp && action != ConversationRowAction::moveDown) continue;
        QAction *item = menu->addAction(rowActionIcon(action, ink), rowActionLabel(l10n, action));
        item->setObjectName(QStringLiteral("row-action-") + rowActionName(action));
        // Fixed when the menu opens, from the place the row had then: at index 0, moving down
        // gives 1.
        const int target = copy.pin->index + (action == ConversationRowAction::moveUp ? -1 : 1);
        connect(item, &QAction::triggered, this, [self, copy, target] {
            // The pin may have been removed while the menu was open, and an entry for a row no
            // longer in the list then does nothing.
            if (self && self->_view->listModel()->indexOfKey(copy.key) >= 0) self->move(copy, target, true);
        });
    }
    // With no move to offer, the menu is not shown. A menu that never opens never closes either,
    // so the attribute that deletes it on close would not act and it has to be deleted here.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(global);
}

void ReorderPinsScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), AppTheme::resolve(this)->color(ColorRole::surface));
}

void ReorderPinsScreen::keyPressEvent(QKeyEvent *event) {
    // Escape ends here and does not travel on to the parent widget.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Each way of closing passes through here. The signal goes out first and the deletion waits for
// the event loop, so a handler of closed can still use the page.
void ReorderPinsScreen::closeEvent(QCloseEvent *event) {
    QWidget::closeEvent(event);
    Q_EMIT closed();
    deleteLater();
}

// Opens the reorder page over the whole window that holds the context widget. The window owns the
// page and the page deletes itself on closing, so a caller should not delete the result or keep it
// as a bare pointer.
ReorderPinsScreen *openReorderPins(ProviderContainer &container, QWidget *context, bool dms) {
    QWidget *window = context->window();
    auto *page = new ReorderPinsScreen(container, dms, window);
    page->setGeometry(window->rect());
    // The window's screens under the page take no keys and no reader's action meanwhile.
    makeCover(page, CoverOptions{CoverKind::modal, {}, {}});
    page->show();
    page->raise();
    // The list takes the keyboard at once. Keys it does not handle go up to the page, which is how
    // Escape gets there.
    page->view()->setFocus();
    return page;
}

const Provider<ConversationStarters> conversationStartersProvider(
    QStringLiteral("conversationStartersProvider"), [](Ref &) {
        // The default for an app that binds no dialogs: both starters exist and write to the log,
        // so pressing the add button opens nothing but leaves a trace.
        auto unbound = [](QWidget *) { logSafe(QStringLiteral("conversations: no dialog bound")); };
        return ConversationStarters{unbound, unbound};
    });

// The default is an empty set, so no row is marked as waiting for an answer until the provider is
// given another source.
const Provider<QSet<QString>> awaitingAnswerConversationsProvider(QStringLiteral("awaitingAnswerConversationsProvider"),
                                                                  [](Ref &) { return QSet<QString>(); });

}  // namespace vantery::conversations
