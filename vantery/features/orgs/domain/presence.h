#pragma once

// What the presence list of an organisation channel says about its members.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include "vantery/core/models/orgs/org_models.h"

namespace vantery {

class AppLocalizations;

// Each user's presence; a user connected twice is online when either connection is.
// Payloads without a user id or with a status other than online and away are skipped.
QHash<QString, PresenceStatus> presenceByUser(const QList<QJsonObject> &presences);
// The users whose payload says in_call true while online or away.
QSet<QString> inCallUsers(const QList<QJsonObject> &presences);
// "In a call" while in a call, else the presence's own label.
QString presenceText(const AppLocalizations &texts, PresenceStatus status, bool inCall);

}  // namespace vantery
