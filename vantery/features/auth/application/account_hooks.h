#pragma once

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/auth/domain/signup_availability.h"

class QWidget;

namespace vantery {

// What the account screens show of the areas built on sign-in. The features that know the
// answers sit above this one, so the app's composition binds both.

// The signed-in user's organisations; loading until bound.
extern const Provider<AsyncValue<QList<OrgMembership>>> accountOrgsProvider;
// Whether the sign-in screen offers to make an account; closed until bound.
extern const Provider<SignupAvailability> accountSignupProvider;

// Runs when the service ends a session the user did not end, before the app shows the user
// signed out: it keeps the user's device copy for the next sign-in. Gets the user's id and
// e-mail address; does nothing until bound.
using SessionEndingHook = std::function<QCoro::Task<void>(QString userId, QString email)>;
extern const Provider<SessionEndingHook> accountSessionEndingProvider;

// What the service's end of the session could not put down on the device (a full disk): texts
// whose keep failed, lost, and writes held in memory only until there is room. The sign-in screen
// that follows names them; set by the hook above before the screen shows.
struct EndedSessionLoss {
    int notKept = 0;
    int inMemory = 0;
};
struct EndedSessionNote {
    EndedSessionLoss loss;
};
extern const Provider<std::shared_ptr<EndedSessionNote>> accountEndedSessionNoteProvider;

// The copy kept for another user than `email`, whose session the service ended: the sign-in
// screen warns of its unsent changes (-1: not counted) before it is deleted. None when no copy
// is kept for another user; none until bound.
struct KeptCopy {
    QString email;
    int unsent = -1;
};
using KeptCopyCheck = std::function<std::optional<KeptCopy>(const QString &email)>;
extern const Provider<KeptCopyCheck> accountKeptCopyProvider;

// Asked before every sign-out of these screens, over `context`: what it would leave unsent or
// unstored; true to go on. Goes on until bound.
using SignOutQuestion = std::function<QCoro::Task<bool>(QWidget *context)>;
extern const Provider<SignOutQuestion> accountSignOutQuestionProvider;

}  // namespace vantery
