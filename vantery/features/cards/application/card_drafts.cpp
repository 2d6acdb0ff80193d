/*
 * Keeps unsent card input as a list with one entry per message, each holding its own list of input
 * values. The two writing paths, set and replace, both end in install, which takes the old entry
 * out and puts the new one last, so the list order doubles as the order of change. Entries without
 * values are not kept, so a message listed by messages() has at least one draft.
 */
#include "vantery/features/cards/application/card_drafts.h"

#include "vantery/core/models/cards/card_json.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/auth/application/auth_state.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"

namespace vantery {

CardDraftValues CardDrafts::of(const QString &messageId) const {
    for (const auto &e : _entries) {
        if (e.first == messageId) return e.second;
    }
    return {};
}

QJsonValue CardDrafts::valueOf(const QString &messageId, const QString &inputId) const {
    for (const auto &[id, value] : of(messageId)) {
        if (id == inputId) return value;
    }
    return QJsonValue();
}

void CardDrafts::set(const QString &messageId, const QString &inputId, const QJsonValue &value) {
    // Works on a copy, so the stored entry stays as it was until install swaps in the whole new
    // list.
    CardDraftValues values = of(messageId);
    qsizetype at = -1;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (values[i].first == inputId) at = i;
    }
    if (value.isNull() || value.isUndefined()) {
        if (at < 0) {
            if (values.isEmpty()) return;
        } else {
            values.removeAt(at);
        }
    } else if (at >= 0) {
        // Setting the same value again stops here: no signal, and the message keeps its place in
        // the order. The type is compared as well, so a change of JSON type counts as a change.
        if (jsonEquals(values[at].second, value) && values[at].second.type() == value.type()) return;
        values[at].second = value;
    } else {
        values.append({inputId, value});
    }
    install(messageId, std::move(values));
}

void CardDrafts::replace(const QString &messageId, CardDraftValues values) { install(messageId, std::move(values)); }

void CardDrafts::clear(const QString &messageId) {
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].first == messageId) {
            _entries.removeAt(i);
            // The signal comes after the removal, so a slot that calls of() already finds no
            // drafts. Returning right away is enough because a message has at most one entry.
            Q_EMIT changed(messageId);
            return;
        }
    }
}

QList<QString> CardDrafts::messages() const {
    QList<QString> out;
    for (const auto &e : _entries) out.append(e.first);
    return out;
}

void CardDrafts::install(const QString &messageId, CardDraftValues values) {
    bool had = false;
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        if (_entries[i].first == messageId) {
            _entries.removeAt(i);
            had = true;
            break;
        }
    }
    if (!values.isEmpty()) _entries.append({messageId, std::move(values)});
    if (had || !_entries.isEmpty()) Q_EMIT changed(messageId);
}

const Provider<std::shared_ptr<CardDrafts>> cardDraftsProvider(QStringLiteral("cardDraftsProvider"), [](Ref &ref) {
    // The two watched values are not used; watching them is what ties the drafts to one
    // organisation and user.
    ref.watch(local_db::localDataCurrentOrgIdProvider);
    ref.watch(currentUserIdProvider);
    return std::make_shared<CardDrafts>();
}, ProviderLifetime::KeepAlive);

}  // namespace vantery
