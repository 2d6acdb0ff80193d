/*
 * Builds the page from one fact, whether the viewer is an owner or admin of the current
 * organisation. A change to the organisation runs rebuild, which replaces the content only when
 * that answer differs; selectTab then keeps the buttons, the stacked bodies and the refresh holder
 * on the same index. Without those rights there are no tabs and the member list stands alone.
 * MembersBody watches the organisation itself, so moving between two organisations with the same
 * answer needs no new content here.
 */
#include "vantery/features/orgs_admin/presentation/members_settings_page.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/orgs_admin/presentation/invites_view.h"
#include "vantery/features/orgs_admin/presentation/members_view.h"
#include "vantery/l10n/app_localizations.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

namespace {

bool isAdminOf(const std::optional<OrgMembership> &org) {
    return org && (org->role == OrgRole::owner || org->role == OrgRole::admin);
}

QPushButton *tabButton(const QString &text, const QString &key, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    // The selected tab carries an underline in the accent colour; the other stays muted.
    setKitLook(button, "tab");
    return button;
}

}  // namespace

// _initialTab is set in the initializer list, before the subscription exists, because rebuild
// reads it to choose the first tab.
MembersSettingsPage::MembersSettingsPage(AccountEnvPtr env, const QString &tab, const QString &focus, QWidget *parent)
    : SettingsPageScaffold(
          env, QStringLiteral("settings-org-members"),
          [](const AppLocalizations &t) { return t.settingsMembersTitle(); }, parent),
      _initialTab(initialTab(tab, focus)) {
    // Only whether the viewer administers the organisation rebuilds the page.
    _org = container().listen<std::optional<OrgMembership>>(
        currentOrgProvider, [this](const std::optional<OrgMembership> &) { rebuild(); }, true);
}

// Either value is enough: tab "members" with focus "invites" gives 1. Focus "invite" gives 0, as
// that anchor sits in the bar above both tabs.
int MembersSettingsPage::initialTab(const QString &tab, const QString &focus) {
    return tab == QStringLiteral("invites") || focus == QStringLiteral("invites") ? 1 : 0;
}

int MembersSettingsPage::currentTab() const { return _views ? _views->currentIndex() : 0; }

// The index must be 0 or 1, the ids rebuild gives the buttons. Checking a button from code raises
// no idClicked, so this does not call itself again.
void MembersSettingsPage::selectTab(int index) {
    if (!_tabs || !_views) {
        return;
    }
    _tabs->button(index)->setChecked(true);
    _views->setCurrentIndex(index);
    _refresh->setVisible(index == 1);
}

void MembersSettingsPage::rebuild() {
    const bool admin = isAdminOf(container().read(currentOrgProvider));
    // _shownAdmin starts empty, and an empty optional equals neither true nor false, so the first
    // call always builds.
    if (_shownAdmin == admin) {
        return;
    }
    _shownAdmin = admin;
    if (_content) {
        discardLater(_content);
    }
    // These three belong to the old _content and are cleared with it; until new tabs exist,
    // currentTab answers 0 and selectTab returns early.
    _tabs = nullptr;
    _views = nullptr;
    _refresh = nullptr;
    if (!admin) {
        _content = new MembersBody(container(), list());
        list()->addRow(_content);
        // The bodies scroll their own lists: they take the page's whole height.
        list()->column()->setStretchFactor(_content, 1);
        return;
    }
    const AppLocalizations t = l10n();
    _content = new QWidget(list());
    _content->setObjectName(QStringLiteral("admin-members"));
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(0);
    _tabs = new QButtonGroup(_content);
    _tabs->setExclusive(true);
    auto *membersTab = tabButton(t.adminMembersTitle(), QStringLiteral("members-tab"), _content);
    auto *invitesTab = tabButton(t.adminInvitesTitle(), QStringLiteral("invites-tab"), _content);
    _tabs->addButton(membersTab, 0);
    _tabs->addButton(invitesTab, 1);
    bar->addWidget(new SettingsAnchor(QStringLiteral("members"), membersTab, _content));
    bar->addWidget(new SettingsAnchor(QStringLiteral("invites"), invitesTab, _content));
    bar->addStretch(1);
    // The button shows and hides itself with the viewer's role; the holder follows the tab.
    _refresh = new QWidget(_content);
    auto *holder = new QHBoxLayout(_refresh);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(new InvitesRefreshButton(container(), _refresh));
    bar->addWidget(_refresh);
    bar->addSpacing(8);
    bar->addWidget(
        new SettingsAnchor(QStringLiteral("invite"), new InvitePeopleButton(container(), _content), _content));
    column->addLayout(bar);

    // Both bodies are made at once, in the order of the button ids, and stay alive across tab
    // changes, so a typed member search is still there on return.
    _views = new QStackedWidget(_content);
    _views->addWidget(new MembersBody(container(), _views));
    _views->addWidget(new InvitesBody(container(), _views));
    column->addWidget(_views, 1);
    connect(_tabs, &QButtonGroup::idClicked, this, &MembersSettingsPage::selectTab);
    list()->addRow(_content);
    list()->column()->setStretchFactor(_content, 1);
    // Comes last because selectTab needs the buttons, the views and _refresh. A later rebuild also
    // starts from the initial tab, not from the one last chosen.
    selectTab(_initialTab);
}

}  // namespace vantery
