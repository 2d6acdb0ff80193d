/*
 * Turns typed text into a key state and reports it by signal. check drops a repeated text and
 * hands the others to recheck, which settles what the form alone can decide and otherwise reports
 * `checking` and asks the remote. The answer returns through a callback that carries the
 * generation of its request, and it counts only while that is still the current one.
 */
#include "vantery/features/projects/application/project_key_check.h"

#include <QtCore/QPointer>
#include <QCoroTask>

#include "vantery/core/logging/log_safe.h"
#include "vantery/core/models/work/work_error.h"
#include "vantery/core/models/work/work_keys.h"
#include "vantery/features/projects/data/project_admin_remote.h"

namespace vantery::projects {

namespace {

struct KeyAnswer {
    std::optional<bool> available;
    std::exception_ptr error;
};

// Turns a thrown error into part of the answer, so the caller has one result to handle and no
// exception to catch.
QCoro::Task<KeyAnswer> askAvailability(std::shared_ptr<ProjectAdminRemote> remote, QString orgId, QString text) {
    KeyAnswer answer;
    try {
        auto asking = remote->keyAvailable(orgId, text);
        answer.available = co_await std::move(asking);
    } catch (...) {
        answer.error = std::current_exception();
    }
    co_return answer;
}

QCoro::Task<void> runKeyCheck(QPointer<ProjectKeyCheck> check, std::shared_ptr<ProjectAdminRemote> remote, QString orgId,
                              QString text, std::function<void(const KeyAnswer &)> done) {
    auto asking = askAvailability(std::move(remote), std::move(orgId), std::move(text));
    const KeyAnswer answer = co_await std::move(asking);
    // The check may be destroyed while the request runs; the QPointer is then null and the answer
    // is dropped.
    if (check) done(answer);
}

}  // namespace

QString formatProjectKey(const QString &text) {
    QString out;
    for (const QChar c : text.toUpper()) {
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out.append(c);
        // Counts kept characters, not typed ones: "web-1" gives "WEB1", and "abcdefg" stops at
        // "ABCDEF".
        if (out.size() == 6) break;
    }
    return out;
}

ProjectKeyCheck::ProjectKeyCheck(RemoteReader remote, QString orgId, std::optional<QString> currentKey, QObject *parent)
    : QObject(parent), _remote(std::move(remote)), _orgId(std::move(orgId)), _currentKey(std::move(currentKey)) {}

void ProjectKeyCheck::check(const QString &text) {
    // `_lastText` starts out empty, so without the flag a first check of "" would be taken for a
    // repeat and report nothing.
    if (_checkedOnce && text == _lastText) return;
    recheck(text);
}

void ProjectKeyCheck::recheck(const QString &text) {
    _checkedOnce = true;
    _lastText = text;
    // Raised before the form checks, so that even an empty or invalid text makes a running request
    // stale. If "WEB" was asked as 1 and the field is then cleared, the counter is 2 and the
    // answer for "WEB" is ignored.
    const quint64 generation = ++_generation;
    if (text.isEmpty()) return report(ProjectKeyState::empty);
    if (!work::isValidProjectKey(text)) return report(ProjectKeyState::invalid);
    if (_currentKey && text == *_currentKey) return report(ProjectKeyState::unchanged);
    report(ProjectKeyState::checking);
    ask(text, generation);
}

void ProjectKeyCheck::ask(QString text, quint64 generation) {
    std::shared_ptr<ProjectAdminRemote> remote = _remote ? _remote() : nullptr;
    QPointer<ProjectKeyCheck> self(this);
    std::function<void(const KeyAnswer &)> done = [self, generation](const KeyAnswer &answer) {
        if (!self || self->_generation != generation) return;  // an older text's answer
        if (answer.available) {
            self->_offline = false;
            return self->report(*answer.available ? ProjectKeyState::available : ProjectKeyState::taken);
        }
        const std::optional<work::WorkError> error = work::WorkError::from(answer.error);
        if (error && error->code() == work::WorkErrorCode::keyInvalid) return self->report(ProjectKeyState::invalid);
        self->_offline = work::isNeedsConnection(answer.error);
        if (!self->_offline) logSafe(QStringLiteral("projects: key check failed"), answer.error);
        self->report(ProjectKeyState::unknown);
    };
    // Having no remote is handled like a missing connection, through the same callback, and is
    // reported before this call returns.
    if (!remote) {
        KeyAnswer none;
        none.error = std::make_exception_ptr(work::WorkNeedsConnection());
        done(none);
        return;
    }
    runKeyCheck(self, std::move(remote), _orgId, std::move(text), std::move(done));
}

void ProjectKeyCheck::report(ProjectKeyState state) {
    // Set before the signal, so a slot that reads state() sees the state being reported.
    _state = state;
    Q_EMIT reported(_lastText, state);
}

}  // namespace vantery::projects
