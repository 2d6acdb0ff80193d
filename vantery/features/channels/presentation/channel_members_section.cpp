/*
 * Shows a channel's members as a painted list under a heading, with a search field, an add button
 * and a toggle for long lists. The section listens to the member, permission, profile and presence
 * providers; any change runs refresh(), which rebuilds all rows from the current values and hands
 * them to the list view. The view keeps the rows in its model, and its delegate, its hit testing
 * and the screen reader hooks read them from there. A menu request travels back as a signal to
 * openMenu(), then runAction(), which starts a coroutine for the chosen action. Those coroutines
 * don't touch the rows: the list changes when the providers report the result.
 */
#include "vantery/features/channels/presentation/channel_members_section.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/clock/next_signal.h"
#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/visible_text.h"
#include "vantery/core/router/routes.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/list_focus_ring.h"
#include "vantery/core/widgets/painted_avatars.h"
#include "vantery/core/widgets/painted_parts_accessible.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/features/channels/application/channel_providers.h"
#include "vantery/features/channels/data/channel_repository.h"
#include "vantery/features/channels/presentation/channel_dialogs.h"
#include "vantery/features/channels/presentation/channel_ui.h"
#include "vantery/features/conversations/application/conversation_list_controller.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs/application/presence_state.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::channels {

namespace {
// Shared by sizeHint(), paint(), menuRect() and setRows(). The list is given a fixed height of
// rows times this value and has no scroll bars, so a row drawn taller than this would push the
// last ones out of sight.
constexpr int kRowHeight = 56;
// Side of the square that takes the click on the three dots; the dots themselves are drawn much
// smaller, around its centre.
constexpr int kMenuSize = 32;

QString actionLabel(const AppLocalizations &l10n, MemberAction action) {
    switch (action) {
    case MemberAction::message:
        return l10n.conversationsMembersMessage();
    case MemberAction::makeManager:
        return l10n.conversationsMembersMakeManager();
    case MemberAction::removeManager:
        return l10n.conversationsMembersRemoveManager();
    case MemberAction::remove:
        return l10n.conversationsMembersRemove();
    }
    // Reached only by a value outside the enumerators. Without a default label a compiler can warn
    // when a new action is added but has no text here.
    return {};
}

QString tagLabel(const AppLocalizations &l10n, MemberTag tag) {
    switch (tag) {
    case MemberTag::manager:
        return l10n.conversationsMembersManager();
    case MemberTag::guest:
        return l10n.conversationsMembersGuest();
    case MemberTag::admin:
        return l10n.conversationsMembersAdmin();
    }
    return {};
}
}  // namespace

// A flat list whose rows are replaced as a whole. It makes the protected reset calls public so
// that setRows() can put them around the swap of the vector.
class MemberRowsView::Model final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    using QAbstractListModel::beginResetModel;
    using QAbstractListModel::endResetModel;
    std::vector<MemberRowData> rows;
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override {
        // An invalid index has row -1, so it ends here too and gives an empty value.
        if (index.row() < 0 || index.row() >= int(rows.size())) return {};
        if (role == Qt::DisplayRole) return rows[size_t(index.row())].title;
        // The name with its tags ("Manager", "Guest"), as the row shows them.
        if (role == Qt::AccessibleTextRole)
            return (QStringList{accessibleText(rows[size_t(index.row())].title)} + rows[size_t(index.row())].tags)
                .join(QStringLiteral(", "));
        return {};
    }
};

// Reads the row straight from the model's vector instead of through data(), since avatar, presence
// and actions have no role there. It relies on being asked only for rows the model reports, so the
// vector must not change outside a reset.
class MemberRowsView::Delegate final : public QStyledItemDelegate {
public:
    // The view is also the Qt parent, so the delegate is deleted with it and the plain _view
    // pointer does not outlive its target.
    explicit Delegate(MemberRowsView *view) : QStyledItemDelegate(view), _view(view) {}
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, kRowHeight}; }
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const MemberRowData &row = _view->_model->rows[size_t(index.row())];
        const ThemePtr theme = AppTheme::of(_view);
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) p->fillRect(r, theme->color(ColorRole::surfaceContainerHigh));
        // The 36 pixel avatar sits 16 from the left edge and is centred in height: (56 - 36) / 2
        // leaves 10 pixels above and below.
        const QRectF avatar(r.left() + 16, r.top() + (kRowHeight - 36) / 2.0, 36, 36);
        paintMemberAvatar(*p, avatar, row.member.userId, row.profile, _view->_pictures.get());
        paintPresenceDot(*p, avatar, row.presence, theme->color(ColorRole::surface));
        const int textLeft = r.left() + 16 + 36 + 12;
        // With a menu the text gives up 32 + 16 = 48 pixels on the right, which is just where
        // menuRect() begins, so a long name is elided before the dots. Without actions only the 16
        // pixel margin is kept. A change to one of the two places needs the same change in the
        // other.
        const int textRight = r.right() - (row.actions.empty() ? 16 : kMenuSize + 16);
        QFont f = _view->font();
        f.setPixelSize(14);
        p->setFont(f);
        p->setPen(theme->color(ColorRole::onSurface));
        // With tags the row has two lines: the title from 8 to 28 and the tags from 30 to 48 of
        // the 56 pixels. Without tags the title takes the whole height and is centred in it.
        const int titleTop = row.tags.isEmpty() ? r.top() : r.top() + 8;
        const int titleHeight = row.tags.isEmpty() ? kRowHeight : 20;
        p->drawText(QRect(textLeft, titleTop, textRight - textLeft, titleHeight), Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(row.title, Qt::ElideRight, textRight - textLeft));
        if (!row.tags.isEmpty()) {
            f.setPixelSize(12);
            p->setFont(f);
            p->setPen(theme->color(ColorRole::primary));
            int x = textLeft;
            for (const QString &tag : row.tags) {
                p->drawText(QRect(x, r.top() + 30, textRight - x, 18), Qt::AlignVCenter | Qt::AlignLeft, tag);
                // The next tag starts 6 pixels after the measured end of this one, so the font
                // must already be the 12 pixel one when measuring.
                x += p->fontMetrics().horizontalAdvance(tag) + 6;
            }
        }
        if (!row.actions.empty()) {
            const QRect menu = _view->menuRect(index.row());
            p->setPen(Qt::NoPen);
            p->setBrush(theme->color(ColorRole::onSurfaceVariant));
            // Three dots at 5 pixels above, on and 5 pixels below the centre of the button.
            for (int i = -1; i <= 1; ++i) p->drawEllipse(QPointF(menu.center().x() + 0.5, menu.center().y() + i * 5 + 0.5), 1.8, 1.8);
        }
        p->restore();
        // Counts painted rows. paint() is const, but _view points to a non-const view, so the
        // counter can still be raised.
        ++_view->_layouts;
    }

private:
    MemberRowsView *_view;
};

// Null is accepted and leaves the rows without a picture source. The connection comes before the
// move, because the parameter is empty afterwards. The repaint goes to the viewport, as that is
// the widget the rows are drawn on.
void MemberRowsView::setPictures(std::shared_ptr<PaintedAvatars> pictures) {
    if (pictures) connect(pictures.get(), &PaintedAvatars::arrived, viewport(), qOverload<>(&QWidget::update));
    _pictures = std::move(pictures);
}

namespace {
// A row's "⋮" is a menu button inside it; the row itself takes no click.
void registerMemberRowsForReaders() {
    // The unchecked cast rests on these callbacks being registered under this class's own name at
    // the end of the function.
    const auto view = [](const QListView &v) -> const MemberRowsView & { return static_cast<const MemberRowsView &>(v); };
    RowButtons buttons;
    // Asks menuRect(), as painting and clicking do, so a reader is told of a button exactly where
    // the dots are drawn.
    buttons.count = [view](const QListView &v, int row) { return view(v).menuRect(row).isEmpty() ? 0 : 1; };
    buttons.name = [view](const QListView &v, int row, int) {
        return AppFormats::of(&v).l10n().conversationsMembersActions(accessibleText(view(v).rows().at(size_t(row)).title));
    };
    buttons.rect = [view](const QListView &v, int row, int) { return view(v).menuRect(row); };
    buttons.opensMenu = [](const QListView &, int, int) { return true; };
    buttons.press = [](QListView &v, int row, int) { static_cast<MemberRowsView &>(v).pressMenu(row); };
    buttons.rowPressable = [](const QListView &, int) { return false; };
    registerListViewRows("vantery::channels::MemberRowsView", std::move(buttons));
}
}  // namespace

MemberRowsView::MemberRowsView(QWidget *parent) : QListView(parent) {
    // A static local is initialised once, so the first list built registers the callbacks and
    // later ones skip it.
    static const bool readable = [] {
        registerMemberRowsForReaders();
        return true;
    }();
    Q_UNUSED(readable);
    _model = new Model(this);
    setModel(_model);
    setItemDelegate(new Delegate(this));
    setMouseTracking(true);
    // Lets the list measure one row for all of them, which holds as long as sizeHint() returns the
    // same size for each row.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // setRows() makes the widget tall enough for all its rows, so there is nothing for the list
    // itself to scroll; that is left to whatever surrounds it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    viewport()->setAutoFillBackground(false);
}

// The reset makes earlier indexes invalid, including the keyboard's current row, and row numbers
// may now stand for other people. The height follows the count: 5 rows give 280 pixels, none give
// 0.
void MemberRowsView::setRows(std::vector<MemberRowData> rows) {
    _model->beginResetModel();
    _model->rows = std::move(rows);
    _model->endResetModel();
    setFixedHeight(int(_model->rows.size()) * kRowHeight);
}

const std::vector<MemberRowData> &MemberRowsView::rows() const { return _model->rows; }

// Walks the rows for a key such as "member-" followed by the user id and returns null when none
// has it. The pointer goes into the model's vector, so it must not be kept past the next
// setRows().
const MemberRowData *MemberRowsView::rowOfKey(const QString &key) const {
    for (const MemberRowData &r : _model->rows) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

// Gives the button's square in viewport coordinates. An empty rect is the answer for "no menu
// here", both for a row without actions and for a row out of range such as -1, and callers test
// for that instead of checking the row themselves. For a row at top 112 in a viewport 300 wide,
// right() is 299, so the square starts at x = 299 - 16 - 32 = 251 and y = 112 + 12 = 124.
QRect MemberRowsView::menuRect(int row) const {
    if (row < 0 || row >= int(_model->rows.size()) || _model->rows[size_t(row)].actions.empty()) return {};
    const QRect r = visualRect(_model->index(row));
    return QRect(r.right() - 16 - kMenuSize, r.top() + (kRowHeight - kMenuSize) / 2, kMenuSize, kMenuSize);
}

// The way in for keyboard and screen reader. With no pointer to go by, it reports the button's
// lower left corner in global coordinates, so the menu opens under the dots; a row without a menu
// emits nothing.
void MemberRowsView::pressMenu(int row) {
    const QRect menu = menuRect(row);
    if (!menu.isEmpty()) Q_EMIT menuRequested(row, viewport()->mapToGlobal(menu.bottomLeft()));
}

void MemberRowsView::keyPressEvent(QKeyEvent *event) {
    // With no current row the index has row -1, menuRect() is empty and the key goes on to the
    // base class.
    if (isContextMenuKey(*event) && !menuRect(currentIndex().row()).isEmpty()) {
        pressMenu(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}

void MemberRowsView::paintEvent(QPaintEvent *event) {
    // The rows are painted first, so that the ring lies on top of them.
    QListView::paintEvent(event);
    // The keyboard's row wears the ring.
    if (currentIndex().isValid()) paintListFocusRing(this, QRectF(visualRect(currentIndex())).adjusted(3, 3, -3, -3), 6);
}

void MemberRowsView::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The position, indexAt() and menuRect() all use viewport coordinates, so no mapping is
    // needed. An empty rect contains no point, so rows without actions fall through to the base
    // class.
    if (index.isValid() && menuRect(index.row()).contains(event->position().toPoint())) {
        Q_EMIT menuRequested(index.row(), event->globalPosition().toPoint());
        return;
    }
    QListView::mouseReleaseEvent(event);
}

ChannelMembersSection::ChannelMembersSection(ProviderContainer &container, conversations::Conversation conversation,
                                             QWidget *parent)
    : QWidget(parent), _container(container), _conversation(std::move(conversation)) {
    setObjectName(QStringLiteral("channel-members"));
    const AppLocalizations l10n = AppFormats::of(parent ? parent : this).l10n();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _add = new QPushButton(l10n.conversationsMembersAdd(), this);
    _add->setObjectName(QStringLiteral("members-add"));
    _add->setFlat(true);
    // The guard, not the bare button, goes into the heading, and refresh() shows or hides the
    // guard. It has to exist before the heading is built.
    _addGuard = guardOnline(container, _add, _subs);
    _heading = new DetailsHeading(QString(), _addGuard, this);
    column->addWidget(_heading);
    _search = new QLineEdit(this);
    fieldNeedNotKeep(_search, "a filter of the list shown: nothing written is lost");
    _search->setObjectName(QStringLiteral("members-search"));
    _search->setPlaceholderText(l10n.conversationsMembersSearchHint());
    _search->setAccessibleName(l10n.conversationsMembersSearchHint());
    _search->setClearButtonEnabled(true);
    auto *searchRow = new QVBoxLayout();
    searchRow->setContentsMargins(16, 0, 16, 0);
    searchRow->addWidget(_search);
    column->addLayout(searchRow);
    _noMatch = new QLabel(l10n.conversationsMembersNoMatch(), this);
    _noMatch->setContentsMargins(16, 8, 16, 8);
    column->addWidget(_noMatch);
    _list = new MemberRowsView(this);
    try {
        _list->setPictures(container.read(paintedAvatarsProvider));
    } catch (...) {
        // No pictures bound: the initials stay.
    }
    _list->setObjectName(QStringLiteral("members-list"));
    column->addWidget(_list);
    _seeAll = new QPushButton(this);
    _seeAll->setObjectName(QStringLiteral("members-see-all"));
    _seeAll->setFlat(true);
    column->addWidget(_seeAll, 0, Qt::AlignLeft);
    connect(_search, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(_seeAll, &QPushButton::clicked, this, [this] {
        _expanded = !_expanded;
        refresh();
    });
    connect(_add, &QPushButton::clicked, this, [this] {
        // Collected at the moment of the click, so it has the members known by then; while no list
        // is loaded the set is empty.
        QSet<QString> existing;
        for (const ChannelMember &m :
             loadedMembers(_container.read(conversationMembersProvider(_conversation.id))).value_or(std::vector<ChannelMember>{})) {
            existing.insert(m.userId);
        }
        // The returned task is dropped on purpose: a QCoro task starts at once and runs on to its
        // end without being awaited.
        showAddPeopleDialog(this, _container, _conversation, existing);
    });
    connect(_list, &MemberRowsView::menuRequested, this, [this](int row, QPoint at) { openMenu(row, at)->popup(at); });
    // The argument is generic because the providers carry different types. Its value is ignored:
    // refresh() reads all of them again, so one handler serves every subscription.
    auto changed = [this](const auto &) { refresh(); };
    _subs.push_back(container.listen<std::shared_ptr<ChannelMembersStream>>(conversationMembersProvider(_conversation.id),
                                                                            changed));
    _subs.push_back(container.listen<std::optional<ChannelPermissions>>(channelPermissionsProvider(_conversation.id), changed));
    _subs.push_back(container.listen<conversations::Members>(conversations::conversationMembersProvider, changed));
    // Without an organisation there is no presence to listen to; refresh() then treats everybody
    // as offline.
    if (auto org = container.read(currentOrgIdProvider)) {
        _subs.push_back(container.listen<std::shared_ptr<OrgPresenceController>>(orgPresenceProvider(*org), changed));
    }
    // The first fill. It writes to the heading, search field, list and toggle, so it must come
    // after all of them are built.
    refresh();
}

// Works out the whole section anew from the providers, the search text and _expanded, and can
// therefore be called at any time after construction and any number of times.
void ChannelMembersSection::refresh() {
    const AppFormats formats = AppFormats::of(this);
    const AppLocalizations &l10n = formats.l10n();
    const std::optional<std::vector<ChannelMember>> members =
        loadedMembers(_container.read(conversationMembersProvider(_conversation.id)));
    // Not loaded is different from empty: the whole section disappears until a list is there, and
    // the next change shows it again.
    if (!members) {
        hide();
        return;
    }
    show();
    const std::optional<ChannelPermissions> permissions = _container.read(channelPermissionsProvider(_conversation.id));
    const Profiles profiles = _container.read(conversations::conversationMembersProvider);
    const QString me = _container.read(currentUserIdProvider).value_or(QString());
    QHash<QString, PresenceStatus> presence;
    if (auto org = _container.read(currentOrgIdProvider)) presence = _container.read(orgPresenceProvider(*org))->state();
    // Sorting and searching use this bare name, and the isolated form is for the row title, so the
    // isolating characters don't get in the way of a match. Somebody without a profile is sorted
    // and found under the "unknown member" text.
    auto nameOf = [&](const QString &id) {
        const auto it = profiles.constFind(id);
        return it == profiles.constEnd() ? l10n.conversationsUnknownMember() : it->displayName;
    };
    // A name is another's text: isolated where it is drawn, so it cannot turn "(you)" around.
    auto shownName = [&](const QString &id) { return isolatedName(nameOf(id)); };
    auto online = [&](const QString &id) {
        return presence.value(id, PresenceStatus::offline) != PresenceStatus::offline;
    };
    const std::vector<ChannelMember> sorted = sortChannelMembers(*members, nameOf, online);
    int managers = 0;
    // Counted over all members, not over the rows kept below. memberActions() gets this number,
    // and with three managers of whom a search shows one it must still be 3.
    for (const ChannelMember &m : *members) managers += m.role == ChannelRole::manager ? 1 : 0;
    // Trimmed, so a search of blanks counts as no search.
    const QString query = _search->text().trimmed().toLower();
    std::vector<ChannelMember> kept;
    for (const ChannelMember &m : sorted) {
        if (query.isEmpty() || nameOf(m.userId).toLower().contains(query)) kept.push_back(m);
    }
    const int total = int(members->size());
    const bool many = total > kMembersShownCollapsed;
    // The cut comes after sorting and filtering, so the collapsed list shows the first members in
    // sorted order. A search or the expanded state shows all that match, however many.
    if (!query.isEmpty() || _expanded) {
        // all kept
    } else if (kept.size() > size_t(kMembersShownCollapsed)) {
        kept.resize(kMembersShownCollapsed);
    }
    _heading->title()->setText(l10n.conversationsMembersHeading(total));
    _list->setAccessibleName(l10n.conversationsMembersHeading(total));
    // Permissions that have not arrived hide the button, the same as permissions that forbid
    // adding.
    _addGuard->setVisible(permissions && permissions->canAdd());
    _search->setVisible(many);
    _noMatch->setVisible(kept.empty());
    std::vector<MemberRowData> rows;
    for (const ChannelMember &m : kept) {
        MemberRowData row;
        row.member = m;
        const auto it = profiles.constFind(m.userId);
        if (it != profiles.constEnd()) row.profile = *it;
        // Without a profile the organisation role is unknown, and tags and actions are worked out
        // from an empty value rather than a guessed role.
        const std::optional<OrgRole> orgRole = row.profile ? std::optional<OrgRole>(row.profile->role) : std::nullopt;
        const bool own = m.userId == me;
        row.title = own ? l10n.conversationsNameYou(shownName(m.userId)) : shownName(m.userId);
        for (MemberTag tag : memberTags(m, orgRole)) row.tags << tagLabel(l10n, tag);
        // An empty result here is what removes the dots, the click area and the reader's button
        // from the row.
        row.actions = memberActions(own, m, orgRole, permissions, managers);
        row.presence = presence.value(m.userId, PresenceStatus::offline);
        row.key = QStringLiteral("member-") + m.userId;
        rows.push_back(std::move(row));
    }
    _list->setRows(std::move(rows));
    // Hidden during a search, because then nothing is cut off and the toggle would change nothing.
    _seeAll->setVisible(many && query.isEmpty());
    _seeAll->setText(_expanded ? l10n.conversationsMembersShowFewer() : l10n.conversationsMembersSeeAll(total));
}

// Builds the menu but leaves showing it to the caller, which is why the position is not used here.
// A new menu is made for each request and deletes itself on closing, so the pointer must not be
// kept beyond that.
QMenu *ChannelMembersSection::openMenu(int row, QPoint) {
    const MemberRowData data = _list->rows().at(size_t(row));
    const AppLocalizations l10n = AppFormats::of(this).l10n();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("member-menu-") + data.member.userId);
    menu->setToolTip(l10n.conversationsMembersActions(data.title));
    for (MemberAction action : data.actions) {
        QAction *item = menu->addAction(actionLabel(l10n, action));
        item->setObjectName(QStringLiteral("member-") + memberActionName(action) + QLatin1Char('-') + data.member.userId);
        // Captured by value instead of the row number: a refresh may replace the rows while the
        // menu is open, and the number could then stand for somebody else.
        const QString userId = data.member.userId;
        connect(item, &QAction::triggered, this, [this, userId, action] { runAction(userId, action); });
    }
    return menu;
}

namespace {
// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<void> messageMember(QPointer<QWidget> context, ProviderContainer &container, QString userId) {
    QPointer<ProviderContainer> held(&container);
    try {
        // The task is made in a statement of its own, so the temporary returned by read() is gone
        // before the wait begins.
        auto open = container.read(conversations::conversationListProvider)->openDm(QStringList{userId});
        const QString id = co_await std::move(open);
        if (held) container.read(channelGoProvider)(Routes::dm(id));
    } catch (...) {
        // The widget may have been deleted during the wait; the QPointer is then null and the
        // error has nowhere to be shown.
        if (context) showErrorToast(context, std::current_exception());
    }
}

// Takes its strings by value, since the caller's arguments may be gone when the coroutine resumes.
// The container is not used after the wait, so no QPointer to it is needed. Success shows nothing
// by itself.
QCoro::Task<void> setManagerOf(QPointer<QWidget> context, ProviderContainer &container, QString conversationId,
                               QString userId, bool manager) {
    try {
        auto change = container.read(channelRepositoryProvider)->setManager(conversationId, userId, manager);
        co_await std::move(change);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}

// await-safe: `container` is read after a wait only once `held` says it lives
QCoro::Task<void> removeMemberFlow(QPointer<QWidget> context, ProviderContainer &container,
                                   conversations::Conversation conversation, QString userId, QString name) {
    QPointer<ProviderContainer> held(&container);
    // The texts, the success message and the toaster are fetched before the first wait, while the
    // widget is known to be there. The success toast can then appear even if the section has been
    // closed meanwhile.
    const AppLocalizations l10n = AppFormats::of(context).l10n();
    const QString removed = l10n.conversationsMembersRemoved(name);
    const std::optional<Toaster> toaster = Toaster::maybeOf(context);
    try {
        int open = 0;
        QString key;
        auto loadProject = projectNow(container, conversation.id);
        const std::optional<ChannelProjectInfo> project = co_await std::move(loadProject);
        if (!held) co_return;
        // An archived project, or none, leaves the count at 0 and the key empty, and the question
        // is then asked without the paragraph about open items.
        if (project && !project->archived) {
            key = project->key;
            if (auto org = container.read(currentOrgIdProvider)) {
                auto db = container.read(local_db::orgDbProvider(*org));
                auto count = countOpenItems(*db, project->id, userId);
                open = co_await std::move(count);
            }
        }
        // Checked again after the waits: the dialog needs the widget and the later change needs
        // the container.
        if (!context || !held) co_return;
        QString body = l10n.conversationsMembersRemoveBody(name, isolatedName(conversation.name.value_or(QString())));
        if (open > 0 && !key.isEmpty()) body += QStringLiteral("\n\n") + l10n.conversationsMembersRemoveItems(open, key);
        // Started here but awaited further down. The coroutine runs at once up to its own first
        // wait, so the dialog can already be looked up and its button renamed before the answer is
        // awaited.
        auto ask = confirmChannelChange(context, l10n.conversationsMembersRemoveTitle(name), body,
                                        l10n.conversationsMembersRemoveConfirm(), QStringLiteral("member-remove-dialog"));
        if (auto *d = openDialog(QStringLiteral("member-remove-dialog"))) {
            if (auto *b = d->findChild<QPushButton *>(QStringLiteral("channel-change-confirm"))) {
                // Gives the shared confirmation's button a name of its own for this flow. If
                // dialog or button is not found, the question still works under the general name.
                b->setObjectName(QStringLiteral("member-remove-confirm"));
            }
        }
        const bool ok = co_await std::move(ask);
        if (!ok || !held) co_return;
        auto change = container.read(channelRepositoryProvider)->removeMember(conversation.id, userId);
        co_await std::move(change);
        if (toaster) toaster->show(removed);
    } catch (...) {
        if (context) showErrorToast(context, std::current_exception());
    }
}
}  // namespace

void ChannelMembersSection::runAction(const QString &userId, MemberAction action) {
    QString name;
    // The name is needed for the remove flow alone. It is isolated because it ends up inside
    // translated sentences.
    for (const MemberRowData &r : _list->rows()) {
        if (r.member.userId == userId)
            name = r.profile ? isolatedName(r.profile->displayName)
                             : AppFormats::of(this).l10n().conversationsUnknownMember();
    }
    switch (action) {
    case MemberAction::message:
        // This task and the ones below are dropped and run on by themselves. Each catches its own
        // exceptions and shows them as a toast, so nobody has to await it for errors.
        messageMember(this, _container, userId);
        break;
    case MemberAction::makeManager:
    case MemberAction::removeManager:
        // Both cases share one call: makeManager passes true, removeManager passes false.
        setManagerOf(this, _container, _conversation.id, userId, action == MemberAction::makeManager);
        break;
    case MemberAction::remove:
        removeMemberFlow(this, _container, _conversation, userId, name);
        break;
    }
}

}  // namespace vantery::channels
