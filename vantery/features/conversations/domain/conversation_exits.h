#pragma once

// Which open conversations vanished from the list, and which of them the user still looks at.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "vantery/features/conversations/domain/conversation.h"

namespace vantery::conversations {

// The location is the conversation's screen or below it ("/conversations/<id>[/...]" or the
// same under "/dms/"); a longer id that starts with `id` is not.
bool isUnderConversation(const QString &locationPath, const QString &id);

struct ExitRecord {
    bool isDm = false;
    QString name;
    friend bool operator==(const ExitRecord &, const ExitRecord &) = default;
};

class ConversationExits {
public:
    using Release = std::function<void()>;
    // One more view shows `id`; the release acts only the first time it is called.
    Release opened(const QString &id);
    Release leaving(const QString &id);
    bool isOpen(const QString &id) const { return _open.contains(id); }
    bool isGone(const QString &id) const;
    bool isLeaving(const QString &id) const { return _leaving.contains(id); }
    int openCount(const QString &id) const { return _open.value(id, 0); }
    void back(const QString &id);
    void closed(const QString &id) { _closed.insert(id); }
    void markGone(const QString &id, const ExitRecord &record);
    std::optional<std::pair<QString, ExitRecord>> toClose(const QString &locationPath) const;

private:
    QHash<QString, int> _open;
    QSet<QString> _leaving;
    QList<std::pair<QString, ExitRecord>> _gone;  // insertion order
    QSet<QString> _closed;
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

// Compares successive member lists of one organisation and marks open conversations that
// vanished as gone; the first list after an organisation switch only sets the baseline.
class ExitListWatcher {
public:
    explicit ExitListWatcher(ConversationExits &exits) : _exits(exits) {}
    void onList(const std::optional<QString> &orgId, const ConversationListData &list);
    // The next list is not compared with the last one: it comes from another database (the
    // organisation moved between memory and disk, or another sign-in), which starts empty.
    void restart() {
        _orgId.reset();
        _previous.clear();
    }

private:
    ConversationExits &_exits;
    std::optional<QString> _orgId;
    QList<std::pair<QString, ExitRecord>> _previous;
};

}  // namespace vantery::conversations
