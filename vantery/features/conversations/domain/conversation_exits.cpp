/*
 * Keeps count of the conversations on screen and remembers those that dropped out of the list
 * while open. ExitListWatcher compares a list with the one before it and reports missing ids to
 * ConversationExits, whose toClose then matches them against the current location. A record is
 * forgotten when the id is listed again or its last view is released.
 */
#include "vantery/features/conversations/domain/conversation_exits.h"

namespace vantery::conversations {

bool isUnderConversation(const QString &locationPath, const QString &id) {
    for (const QString &prefix : {QStringLiteral("/conversations/"), QStringLiteral("/dms/")}) {
        const QString base = prefix + id;
        if (locationPath == base || locationPath.startsWith(base + QLatin1Char('/'))) return true;
    }
    return false;
}

ConversationExits::Release ConversationExits::opened(const QString &id) {
    _open[id] = _open.value(id, 0) + 1;
    // Copies of one release share this flag, so calling two copies still takes off a single view.
    auto done = std::make_shared<bool>(false);
    // Expires together with this object, so a late release returns before it touches the captured
    // `this`.
    std::weak_ptr<int> alive = _alive;
    return [this, id, done, alive] {
        if (*done || alive.expired()) return;
        *done = true;
        // With two views open, the first release stores 1; the second removes the entry and,
        // through back(), the gone and closed marks.
        const int count = _open.value(id, 1);
        if (count <= 1) {
            _open.remove(id);
            back(id);
        } else {
            _open[id] = count - 1;
        }
    };
}

ConversationExits::Release ConversationExits::leaving(const QString &id) {
    _leaving.insert(id);
    std::weak_ptr<int> alive = _alive;
    return [this, id, alive] {
        if (!alive.expired()) _leaving.remove(id);
    };
}

bool ConversationExits::isGone(const QString &id) const {
    for (const auto &entry : _gone) {
        if (entry.first == id) return true;
    }
    return false;
}

void ConversationExits::back(const QString &id) {
    for (qsizetype i = _gone.size() - 1; i >= 0; --i) {
        if (_gone[i].first == id) _gone.removeAt(i);
    }
    _closed.remove(id);
}

void ConversationExits::markGone(const QString &id, const ExitRecord &record) {
    // A repeated mark replaces the record in place, so the id keeps its position in the order
    // toClose searches.
    for (auto &entry : _gone) {
        if (entry.first == id) {
            entry.second = record;
            return;
        }
    }
    _gone.append({id, record});
}

std::optional<std::pair<QString, ExitRecord>> ConversationExits::toClose(const QString &locationPath) const {
    for (const auto &entry : _gone) {
        if (!_closed.contains(entry.first) && isUnderConversation(locationPath, entry.first)) return entry;
    }
    return std::nullopt;
}

void ExitListWatcher::onList(const std::optional<QString> &orgId, const ConversationListData &list) {
    QList<std::pair<QString, ExitRecord>> next;
    QSet<QString> ids;
    for (const auto *section : {&list.channels, &list.dms}) {
        for (const auto &s : *section) {
            next.append({s.id(), ExitRecord{s.conversation.isDm(), s.conversation.name.value_or(QString())}});
            ids.insert(s.id());
        }
    }
    // Without an organisation, or right after a switch, the old list says nothing about
    // departures; it is just replaced below.
    if (orgId && _orgId == orgId) {
        for (const auto &[id, record] : _previous) {
            if (!ids.contains(id) && _exits.isOpen(id) && !_exits.isLeaving(id)) _exits.markGone(id, record);
        }
        for (const QString &id : ids) _exits.back(id);
    }
    _orgId = orgId;
    _previous = std::move(next);
}

}  // namespace vantery::conversations
