#pragma once

// The members tab of the members page: a searchable list of active and removed people and,
// for owners and admins, a menu per member to change the role, remove or restore.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/remote_avatar.h"
#include "vantery/features/orgs/application/org_members.h"
#include "vantery/features/orgs_admin/application/org_admin_actions.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vantery {

// The actions `viewerRole` may run on `member` (in menu order).
QList<MemberAction> memberActionsFor(OrgRole viewerRole, bool isViewer, const MemberProfile &member);

// The matches of `query` in the list's order: by role, then by lower-cased name.
QList<MemberProfile> sortedMatches(const MemberMap &members, const QString &query);

// The picture services of the avatars on these screens.
AvatarServices adminAvatarServices(ProviderContainer &container);

class MemberTile : public QWidget {
    Q_OBJECT
public:
    MemberTile(ProviderContainer &container, OrgMembership membership, MemberProfile member, bool isViewer,
               QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    // Runs an action of the menu (asking first where it must).
    void choose(MemberAction action);

private:
    void setBusy(bool busy);
    static QCoro::Task<void> run(QPointer<MemberTile> self, MemberAction action);

    ProviderContainer &_container;
    OrgMembership _membership;
    MemberProfile _member;
    bool _busy = false;
    QWidget *_ring;
    QPushButton *_menu = nullptr;
    QWidget *_spacer = nullptr;
};

class MembersBody : public QWidget {
    Q_OBJECT
public:
    MembersBody(ProviderContainer &container, QWidget *parent = nullptr);

private:
    void follow();
    void rebuild();
    ProviderContainer &_container;
    ProviderSubscription _org;
    ProviderSubscription _members;
    QMetaObject::Connection _changed;
    const QObject *_followed = nullptr;
    QString _orgId;
    QString _query;
    QString _shown;
    QVBoxLayout *_layout;
    QLineEdit *_search = nullptr;
    QWidget *_content = nullptr;
};

}  // namespace vantery
