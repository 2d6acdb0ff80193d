/*
 * Lets a test state only the fields it cares about: one helper fills in the rest of a summary, and
 * another turns a resulting list back into its ids, in order, so that a whole list can be compared
 * in one expectation.
 */
#pragma once

// Small builders of conversations and summaries for the list's tests.
#include "vantery/l10n/app_formats.h"
#include "vantery/features/conversations/domain/conversation.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::conversations::test {

inline ConversationSummary summary(const QString &id, const QString &name = {}, std::optional<QString> pin = {},
                                   NotifyLevel level = NotifyLevel::all, ConversationKind kind = ConversationKind::channel) {
    ConversationSummary s;
    s.conversation.id = id;
    s.conversation.orgId = QStringLiteral("org");
    s.conversation.kind = kind;
    // An empty name leaves the field as the model's default made it, for conversations without a
    // name.
    if (!name.isEmpty()) s.conversation.name = name;
    s.pinRank = std::move(pin);
    s.notifyLevel = level;
    return s;
}

inline QStringList ids(const std::vector<ConversationSummary> &list) {
    QStringList out;
    for (const auto &s : list) out << s.id();
    return out;
}

inline AppFormats english() {
    const Locale locale = Locale::fromTag(QStringLiteral("en"));
    return AppFormats(lookupAppLocalizations(locale), locale);
}

}  // namespace vantery::conversations::test
