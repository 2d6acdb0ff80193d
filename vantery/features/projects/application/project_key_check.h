#pragma once

// The check behind every project key input: the form at once, then availability in the
// organisation online. Every change of the text starts a request; a generation counter lets
// only the newest answer count.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

namespace vantery::projects {

class ProjectAdminRemote;

enum class ProjectKeyState { empty, invalid, checking, available, taken, unchanged, unknown };

// Upper case, only A-Z and 0-9, at most six characters.
QString formatProjectKey(const QString &text);

class ProjectKeyCheck final : public QObject {
    Q_OBJECT
public:
    using RemoteReader = std::function<std::shared_ptr<ProjectAdminRemote>()>;
    ProjectKeyCheck(RemoteReader remote, QString orgId, std::optional<QString> currentKey, QObject *parent = nullptr);

    // Checks `text` unless it is the text checked last.
    void check(const QString &text);
    // Checks `text` again even when it was checked last (the field is shown anew).
    void recheck(const QString &text);

    ProjectKeyState state() const { return _state; }
    const QString &lastText() const { return _lastText; }
    bool offline() const { return _offline; }

Q_SIGNALS:
    void reported(const QString &text, vantery::projects::ProjectKeyState state);

private:
    void report(ProjectKeyState state);
    void ask(QString text, quint64 generation);

    RemoteReader _remote;
    QString _orgId;
    std::optional<QString> _currentKey;
    ProjectKeyState _state = ProjectKeyState::empty;
    QString _lastText;
    quint64 _generation = 0;
    bool _offline = false;
    bool _checkedOnce = false;
};

}  // namespace vantery::projects
