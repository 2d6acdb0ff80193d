/*
 * Turns the current organisation's member directory into a searchable list of rows and runs the
 * actions picked in a row's menu. Data comes from the organisation provider through a members
 * controller, whose changes reach rebuild; rebuild compares a signature of what it would show with
 * the last one and makes new rows only when they differ. An action starts in the row, which asks
 * first where needed, calls the actions object and reports with a toast. Rows can be replaced
 * during such a call, so the running action holds its row weakly.
 */
#include "vantery/features/orgs_admin/presentation/members_view.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStyle>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/widgets/kit_icons.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_follower.h"
#include "vantery/core/widgets/error_views.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/features/member_card/presentation/member_card.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/status/presentation/presence_badge.h"
#include "vantery/features/orgs_admin/presentation/admin_kit.h"
#include "vantery/features/profiles/application/avatar_url_cache.h"
#include "vantery/features/profiles/application/painted_avatars_provider.h"
#include "vantery/features/settings/presentation/settings_shell.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/widgets/popup_place.h"

namespace vantery {

namespace {

bool managesMembers(OrgRole role) { return role == OrgRole::owner || role == OrgRole::admin; }

QString roleChangedText(const AppLocalizations &t, const QString &name, OrgRole role) {
    return t.adminMemberRoleChanged(name, orgRoleName(role));
}

}  // namespace

// An empty list means the row gets no menu. An admin looking at an active plain member gets make
// admin, make guest and remove; an owner looking at another owner gets the three lower roles and
// remove. Nobody gets actions on their own row.
QList<MemberAction> memberActionsFor(OrgRole viewerRole, bool isViewer, const MemberProfile &member) {
    if (isViewer || !managesMembers(viewerRole)) {
        return {};
    }
    // Tested before the active check, so an admin cannot even restore a removed owner.
    if (member.role == OrgRole::owner && viewerRole != OrgRole::owner) {
        return {};
    }
    if (!member.active) {
        return {MemberAction::restore};
    }
    QList<MemberAction> out;
    for (MemberAction action :
         {MemberAction::makeOwner, MemberAction::makeAdmin, MemberAction::makeMember, MemberAction::makeGuest}) {
        if (action == MemberAction::makeOwner && viewerRole != OrgRole::owner) {
            continue;
        }
        // The role the member already has is left out, so each role entry in the menu is a real
        // change.
        if (memberActionRole(action) != member.role) {
            out.append(action);
        }
    }
    out.append(MemberAction::remove);
    return out;
}

// The query is trimmed and lower-cased, then looked for anywhere in the name or e-mail: " ANN "
// finds "Joanna". A blank query keeps everyone, and a missing e-mail counts as empty text, which
// no other query matches.
QList<MemberProfile> sortedMatches(const MemberMap &members, const QString &query) {
    const QString q = query.trimmed().toLower();
    QList<MemberProfile> out;
    for (const MemberProfile &m : members) {
        if (q.isEmpty() || m.displayName.toLower().contains(q) || m.email.value_or(QString()).toLower().contains(q)) {
            out.append(m);
        }
    }
    std::sort(out.begin(), out.end(), [](const MemberProfile &a, const MemberProfile &b) {
        if (a.role != b.role) {
            // Roles sort by their enum values, so reordering OrgRole would reorder the list.
            return int(a.role) < int(b.role);
        }
        const QString an = a.displayName.toLower();
        const QString bn = b.displayName.toLower();
        if (an != bn) {
            return an < bn;
        }
        // The id settles equal names, so the result does not depend on the map's own order.
        // signatureOf relies on this: a shuffled but equal directory must give the same text.
        return a.userId < b.userId;
    });
    return out;
}

AvatarServices adminAvatarServices(ProviderContainer &container) { return avatarServicesOf(container); }

MemberTile::MemberTile(ProviderContainer &container, OrgMembership membership, MemberProfile member, bool isViewer,
                       QWidget *parent)
    : QWidget(parent), _container(container), _membership(std::move(membership)), _member(std::move(member)) {
    setObjectName(QStringLiteral("member-") + _member.userId);
    const AppLocalizations t = AppLocalizations::of(parent ? static_cast<QObject *>(parent) : this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(16);
    RemoteAvatar *avatar = makeMemberAvatar(_member.orgId, _member.userId, _member.displayName, _member.avatarKey, 18,
                                            adminAvatarServices(container), nullptr);
    row->addWidget(new PresenceBadge(container, _member.orgId, _member.userId, avatar, 12, this));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString title = isViewer ? t.adminMemberYou(isolatedName(_member.displayName)) : isolatedName(_member.displayName);
    auto *name = new QLabel(this);
    name->setObjectName(QStringLiteral("member-name-") + _member.userId);
    // The name is cut to 420 pixels when the row is built and does not follow later resizing; the
    // tooltip keeps the full text.
    name->setText(name->fontMetrics().elidedText(title, Qt::ElideRight, 420));
    name->setToolTip(title);
    texts->addWidget(name);
    openMemberCardOnClick(container, name, _member);
    openMemberCardOnClick(container, avatar, _member);
    if (_member.email && !_member.email->isEmpty()) {
        QLabel *email = bodyText(*_member.email, this, false, true);
        email->setText(email->fontMetrics().elidedText(*_member.email, Qt::ElideRight, 420));
        texts->addWidget(email);
    }
    row->addLayout(texts, 1);

    QLabel *role = bodyText(orgRoleLabel(t, _member.role), this, false, true);
    role->setObjectName(QStringLiteral("member-role-") + _member.userId);
    row->addWidget(role);
    // The ring is made before the early return below, because setBusy uses it without a null
    // check, while _menu may stay null.
    _ring = new ProgressRing(20, 2, this);
    _ring->hide();
    row->addWidget(_ring);

    const QList<MemberAction> actions = memberActionsFor(_membership.role, isViewer, _member);
    if (actions.isEmpty()) {
        // With no actions, an empty block takes the end of the row in place of the menu button.
        _spacer = new QWidget(this);
        _spacer->setFixedWidth(48);
        row->addWidget(_spacer);
        return;
    }
    _menu = new QPushButton(QStringLiteral("\u22EE"), this);
    _menu->setObjectName(QStringLiteral("member-actions-") + _member.userId);
    _menu->setToolTip(t.adminMemberManageTooltip(isolatedName(_member.displayName)));
    _menu->setAccessibleName(_menu->toolTip());
    _menu->setFlat(true);
    _menu->setFixedSize(40, 40);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("member-menu-") + _member.userId);
    for (MemberAction action : actions) {
        QAction *item = menu->addAction(memberActionLabel(t, action));
        item->setObjectName(QStringLiteral("member-action-") + memberActionName(action));
        connect(item, &QAction::triggered, this, [this, action] { choose(action); });
    }
    connect(_menu, &QPushButton::clicked, this,
            [this, menu] { popupUnder(menu, _menu); });
    row->addWidget(_menu);
}

// The ring takes the menu button's place, so the menu cannot be opened again from this row while
// an action runs.
void MemberTile::setBusy(bool busy) {
    _busy = busy;
    _ring->setVisible(busy);
    if (_menu) {
        _menu->setVisible(!busy);
    }
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
// handle. run therefore has to deal with its own errors.
void MemberTile::choose(MemberAction action) { run(QPointer<MemberTile>(this), action); }

// Static, with a QPointer instead of this, because the row may be deleted while the coroutine
// waits. The translations and the name are taken before the first wait, so the closing toast can
// use them without the row.
QCoro::Task<void> MemberTile::run(QPointer<MemberTile> self, MemberAction action) {
    const AppLocalizations t = AppLocalizations::of(self);
    const QString name = isolatedName(self->_member.displayName);
    // Only handing out ownership and removing someone ask first; other role changes and restoring
    // run straight away.
    if (action == MemberAction::makeOwner || action == MemberAction::remove) {
        ConfirmRequest request;
        request.key = QStringLiteral("member-action-dialog");
        request.confirmKey = QStringLiteral("confirm-member-action");
        if (action == MemberAction::makeOwner) {
            request.title = t.adminMemberMakeOwnerTitle(name);
            request.body = t.adminMemberMakeOwnerBody();
            request.confirm = memberActionLabel(t, action);
        } else {
            request.title = t.adminMemberRemoveTitle(name);
            request.body = t.adminMemberRemoveBody(isolatedName(self->_membership.name));
            request.confirm = t.adminMemberRemoveConfirm();
        }
        auto asking = askConfirm(self, request);
        const bool yes = co_await std::move(asking);
        // The row may have gone while the dialog was open, so self is tested again before use. A
        // refusal leaves here before setBusy, and there is no busy state to undo.
        if (!yes || !self) {
            co_return;
        }
    }
    self->setBusy(true);
    std::shared_ptr<OrgAdminActions> actions = self->_container.read(orgAdminActionsProvider);
    // The list is rebuilt when the reloaded directory lands, so the toast host is taken first.
    const std::optional<Toaster> toaster = Toaster::maybeOf(self);
    try {
        co_await actions->apply(self->_membership.orgId, self->_member, action);
        if (toaster) {
            QString text;
            if (action == MemberAction::remove) {
                text = t.adminMemberRemoved(name);
            } else if (action == MemberAction::restore) {
                text = t.adminMemberRestored(name);
            } else {
                // Remove and restore are handled above, so only the role-changing actions get
                // here, and those have a role to read.
                text = roleChangedText(t, name, *memberActionRole(action));
            }
            toaster->show(text);
        }
    } catch (...) {
        // An error is shown only if the row still exists. Otherwise it ends here, since no caller
        // waits for the task.
        if (self) {
            showErrorToast(self, std::current_exception());
        }
    }
    if (self) {
        self->setBusy(false);
    }
}

MembersBody::MembersBody(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container) {
    installLocaleScope(this, container);
    setObjectName(QStringLiteral("members-body"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _org = _container.listen<std::optional<OrgMembership>>(currentOrgProvider,
                                                           [this](const std::optional<OrgMembership> &) { follow(); });
    // The subscription covers later changes; this call handles the organisation that is already
    // current.
    follow();
}

// Keeps two links to the members of the current organisation: the subscription reports a replaced
// controller, and the changed signal reports new state inside the same one. Both are renewed only
// when the organisation's id changes. A new role under the same id skips that part and still
// reaches rebuild, where the signature includes the role.
void MembersBody::follow() {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    const QString orgId = org ? org->orgId : QString();
    if (orgId != _orgId) {
        _orgId = orgId;
        // The old links are cut before new ones are made, so the previous organisation's
        // controller can no longer trigger a rebuild.
        disconnect(_changed);
        _members.close();
        if (org) {
            // "Try again" and a profile change rebuild the provider with a new controller.
            _members = _container.listen<std::shared_ptr<OrgMembersController>>(
                orgMembersProvider(orgId), [this](const std::shared_ptr<OrgMembersController> &members) {
                    if (members.get() == _followed) return;  // its own changes arrive through _changed
                    _followed = members.get();
                    disconnect(_changed);
                    _changed = connect(members.get(), &ControllerBase::changed, this, &MembersBody::rebuild);
                    rebuild();
                });
            // The controller that exists now is connected directly. _followed remembers it so that
            // a notice about the same controller does not connect it again; the pointer is only
            // compared, never followed.
            auto controller = _container.read(orgMembersProvider(orgId));
            _followed = controller.get();
            _changed = connect(controller.get(), &ControllerBase::changed, this, &MembersBody::rebuild);
        }
    }
    rebuild();
}

namespace {

// What the list shows: rebuilding only when it changes keeps rows (and their menus, dialogs
// and running actions) alive through reloads that change nothing.
QString signatureOf(const std::optional<OrgMembership> &org, const AsyncValue<MemberMap> *state, const QString &query,
                    const std::optional<QString> &me) {
    if (!org || !state) {
        return QStringLiteral("none");
    }
    QString out = org->orgId + QLatin1Char('|') + orgRoleName(org->role) + QLatin1Char('|') + me.value_or(QString()) +
                  QLatin1Char('|') + QString::number(int(state->kind)) + QLatin1Char('|') + query;
    // The members are listed with an empty query, so a change to someone the search hides also
    // counts as a change. While there is no value, the kind is the only part that can tell loading
    // from failure.
    if (state->value) {
        for (const MemberProfile &m : sortedMatches(*state->value, QString())) {
            out += QLatin1Char('|') + m.userId + orgRoleName(m.role) + QString::number(m.active) + m.displayName +
                   m.email.value_or(QString()) + m.avatarKey.value_or(QString());
        }
    }
    return out;
}

}  // namespace

// Runs on organisation changes, controller changes and each edit of the search text. It ends in
// one of four states: nothing without an organisation, an error with a retry, a progress ring, or
// the list.
void MembersBody::rebuild() {
    const std::optional<OrgMembership> org = _container.read(currentOrgProvider);
    std::optional<AsyncValue<MemberMap>> loaded;
    if (org) {
        loaded = _container.read(orgMembersProvider(org->orgId))->state();
    }
    const QString shown = signatureOf(org, loaded ? &*loaded : nullptr, _query, _container.read(currentUserIdProvider));
    // _content is tested too, because it is null before the first build and after the organisation
    // has gone, when there is nothing to keep.
    if (_content && shown == _shown) {
        return;
    }
    _shown = shown;
    if (_content) {
        discardLater(_content);
        _content = nullptr;
    }
    if (!org) {
        if (_search) {
            _search->hide();
        }
        return;
    }
    const AppLocalizations t = AppLocalizations::of(this);
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    _layout->addWidget(_content, 1);
    const AsyncValue<MemberMap> state = _container.read(orgMembersProvider(org->orgId))->state();
    // The value is tested before the error, so a state that holds both still shows the list.
    if (!state.value) {
        if (_search) {
            _search->hide();
        }
        if (state.hasError()) {
            // The retry captures the container and the id, not this. Invalidating the provider
            // leads to a new controller, which the subscription in follow picks up and rebuilds
            // from.
            ProviderContainer *c = &_container;
            const QString orgId = org->orgId;
            column->addWidget(new ErrorView(
                state.error, [c, orgId] { c->invalidate(orgMembersProvider(orgId)); }, _content));
        } else {
            column->addWidget(new ProgressRing(32, 3, _content), 1, Qt::AlignCenter);
        }
        return;
    }
    // The field is made once, at the first loaded directory, and lives outside _content. Typing
    // runs rebuild, which throws _content away; a field inside it would lose its focus and cursor
    // at each keystroke.
    if (!_search) {
        _search = new QLineEdit(this);
        fieldNeedNotKeep(_search, "a search box: what it looks for is typed again, nothing written is lost");
        _search->setObjectName(QStringLiteral("member-search"));
        _search->setPlaceholderText(t.adminMembersSearchHint());
        _search->setAccessibleName(t.adminMembersSearchHint());  // a reader reads no placeholder
        // The search mark is a button to a reader: it names the field and takes the focus there.
        QAction *mark = _search->addAction(themedKitIcon(_search, KitGlyph::search, ColorRole::onSurfaceVariant, 20),
                                           QLineEdit::LeadingPosition);
        mark->setText(t.adminMembersSearchHint());
        connect(mark, &QAction::triggered, _search, [field = _search] { field->setFocus(Qt::OtherFocusReason); });
        _search->setClearButtonEnabled(true);
        auto *box = new QWidget(this);
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(16, 12, 16, 4);
        boxLayout->addWidget(_search);
        // Position 0 puts the field above _content, which is already in the layout.
        _layout->insertWidget(0, box);
        connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
            _query = text;
            rebuild();
        });
    }
    _search->show();
    const std::optional<QString> me = _container.read(currentUserIdProvider);
    const QList<MemberProfile> matches = sortedMatches(*state.value, _query);
    QList<MemberProfile> active;
    QList<MemberProfile> removed;
    // Splitting keeps the sorted order within both groups. Removed people are dropped for viewers
    // who do not manage members, even when the search matches them.
    for (const MemberProfile &m : matches) {
        if (m.active) {
            active.append(m);
        } else if (managesMembers(org->role)) {
            removed.append(m);
        }
    }
    auto *list = new QWidget(_content);
    list->setObjectName(QStringLiteral("member-list"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 24);
    rows->setSpacing(0);
    // The counts are those of the matches: if 3 of 40 active people fit the search, the heading
    // gets 3. This heading stays at zero, while the one for removed people appears only when there
    // are some.
    QLabel *activeHeading = sectionHeading(t.adminMembersActiveHeader(active.size()), list);
    activeHeading->setObjectName(QStringLiteral("member-active-header"));
    rows->addWidget(activeHeading);
    for (const MemberProfile &m : active) {
        rows->addWidget(new MemberTile(_container, *org, m, me && *me == m.userId, list));
    }
    if (!removed.isEmpty()) {
        QLabel *removedHeading = sectionHeading(t.adminMembersRemovedHeader(removed.size()), list);
        removedHeading->setObjectName(QStringLiteral("member-removed-header"));
        rows->addWidget(removedHeading);
        for (const MemberProfile &m : removed) {
            rows->addWidget(new MemberTile(_container, *org, m, me && *me == m.userId, list));
        }
    }
    // The stretch takes the spare height, so a short list stays at the top instead of spreading
    // its rows out.
    rows->addStretch();
    column->addWidget(plainScrollArea(list, _content));
}

}  // namespace vantery
