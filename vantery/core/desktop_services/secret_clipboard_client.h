#pragma once

#include <QCoroTask>
#include <QtCore/QString>

namespace vantery {

// Copies a secret (a token, a signing secret, recovery codes) through the host's secret
// clipboard: clipboard managers neither show nor keep it, and it is cleared after 120 s
// unless something was copied since. False, logged, when the host could not copy it.
QCoro::Task<bool> copySecret(QString secret);

}  // namespace vantery
