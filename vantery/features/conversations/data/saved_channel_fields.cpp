/*
 * Lays a saved name or description over each stored conversation passed to over(), until the
 * stored text has changed or equals the saved one.
 */
#include "vantery/features/conversations/data/saved_channel_fields.h"

namespace vantery::conversations {

namespace {
QString shown(const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); }
}  // namespace

// Stored "ops", saved "Ops team": the first read records "ops" as `before` and returns "Ops team".
// Once the stored text is "Ops team", or another text such as "Support", the field is dropped and
// the stored text stands.
void SavedChannelFields::lay(std::optional<QString> &stored, std::optional<Field> &field) {
    if (!field) return;
    const QString now = shown(stored);
    if (!field->before) field->before = now;
    if (now != *field->before || now == field->value) {
        field.reset();
        return;
    }
    stored = field->value;
}

void SavedChannelFields::saved(const QString &conversationId, std::optional<QString> name,
                               std::optional<QString> description) {
    if (!name && !description) return;
    Saved &s = _saved[conversationId];
    // A repeated save clears `before`, so the next read takes a new baseline.
    if (name) s.name = Field{name->trimmed(), std::nullopt};
    if (description) s.description = Field{description->trimmed(), std::nullopt};
    Q_EMIT changed();
}

Conversation SavedChannelFields::over(Conversation stored) {
    const auto it = _saved.find(stored.id);
    if (it == _saved.end()) return stored;
    lay(stored.name, it->name);
    lay(stored.description, it->description);
    if (!it->name && !it->description) _saved.erase(it);
    return stored;
}

SavedChannelFields &savedChannelFields() {
    static SavedChannelFields fields;
    return fields;
}

}  // namespace vantery::conversations
