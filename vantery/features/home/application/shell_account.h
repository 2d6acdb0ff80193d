#pragma once

#include <QCoroTask>
#include <QtCore/QObject>
#include <QtCore/QSet>
#include <QtGui/QColor>
#include <optional>

#include "vantery/features/orgs/application/org_state.h"

namespace vantery {

// An organisation's unread state in the switcher.
struct OrgBadge {
    int count = 0;
    bool hasUnread = false;
};

// What the sidebar, the account menu and the organisation switcher read of the signed-in
// user and their organisations, and what they ask of the app. The organisation data
// layer implements it; tests and the gallery use a fixed one.
class ShellAccount : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Display name, else e-mail, else empty.
    virtual QString displayName() const = 0;
    // The signed-in user's id, which keys the colour of their avatar everywhere; empty
    // when unknown.
    virtual QString userId() const { return {}; }
    virtual QList<OrgMembership> orgs() const = 0;
    // The organisation list has a value (it may still be reloading).
    virtual bool orgsLoaded() const { return true; }
    virtual std::optional<QString> currentOrgId() const = 0;
    virtual QSet<QString> twoFactorBlockedOrgIds() const = 0;
    virtual OrgBadge badge(const QString &orgId) const = 0;
    // Selects the organisation, closes overlays and goes to `location` or its landing place.
    virtual QCoro::Task<void> switchTo(QString orgId, std::optional<QString> location) = 0;
    virtual void go(const QString &location) = 0;
    // Asks for confirmation, then signs out; throws what the sign-out throws.
    virtual QCoro::Task<void> signOut() = 0;
    // The user's own presence dot in the current organisation, as a new widget of `size`
    // ringed in `ring` without a tooltip, and its text; null and empty while there is none.
    virtual QWidget *ownPresenceDot(int size, const QColor &ring, QWidget *parent) const {
        Q_UNUSED(size);
        Q_UNUSED(ring);
        Q_UNUSED(parent);
        return nullptr;
    }
    virtual QString ownPresenceText() const { return {}; }
    // The user's own avatar in the current organisation as a new widget of `radius`: their
    // picture, else their initials on their colour, as every other surface shows them; null
    // where the account cannot say (the shell draws the initials itself).
    virtual QWidget *ownAvatar(double radius, QWidget *parent) const {
        Q_UNUSED(radius);
        Q_UNUSED(parent);
        return nullptr;
    }
    // The menu's rows for the user's own status and notification pause; null without them.
    virtual QWidget *statusSection(QWidget *parent) const {
        Q_UNUSED(parent);
        return nullptr;
    }

    std::optional<OrgMembership> currentOrg() const;

Q_SIGNALS:
    void changed();
};

}  // namespace vantery
