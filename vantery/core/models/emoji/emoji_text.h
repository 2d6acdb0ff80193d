#pragma once

// Emoji in message text: custom emoji tokens, shortcodes, the jumbo count, the standard emoji
// table and completion at the caret. Offsets are UTF-16 code units.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringView>
#include <functional>
#include <optional>
#include <variant>

#include "vantery/core/models/chat/markdown.h"

namespace vantery {

struct CustomEmoji;
class CustomEmojiCatalog;

// One "[:name:](emoji:id)" token of a parsed document.
struct EmojiTokenSpan {
    int start = 0;  // the "["
    int end = 0;    // after the ")"
    QString id;
    QString name;
    friend bool operator==(const EmojiTokenSpan &, const EmojiTokenSpan &) = default;
};

QList<EmojiTokenSpan> emojiTokensIn(const MdDocument &document);
// Tokens outside code as ":name:", with the catalog's current name where it knows the id.
QString emojiTokensAsShortcodes(const QString &text, const CustomEmojiCatalog &catalog);
// Typed ":name:" shortcodes that `lookup` resolves, outside code and links, as tokens.
QString shortcodesToEmojiTokens(const QString &text,
                                const std::function<std::optional<CustomEmoji>(const QString &)> &lookup);

// 1..27 for a message made only of emoji, else 0.
int jumboEmojiCount(const MdDocument &document);
// Emoji sequences in a text of only emoji and blanks; -1 when anything else is there.
int countStandardEmoji(QStringView text);
// A reaction's one form: one emoji of the table in its fully-qualified form (its presentation
// selectors as the table writes them; a skin tone only on the one person or hand that takes it; a
// keycap as digit, selector and keycap), or a custom emoji's name between colons (":" name ":", the
// name as isValidCustomEmojiName takes it). None for anything else: hidden tag letters, chains the
// table does not hold, a keycap on anything but a digit, "#" or "*", two tones, words.
std::optional<QString> reactionForm(QStringView text);
// Whether the text is a reaction in its one form: what the service keeps and the app draws.
bool isReactionEmoji(QStringView text);
// A reaction holds a few characters: a longer text is no emoji, whatever it holds.
inline constexpr qsizetype kLongestReactionEmoji = 64;

struct StandardEmoji {
    QString emoji;
    QString name;
    friend bool operator==(const StandardEmoji &, const StandardEmoji &) = default;
};

// The built-in table in its fixed order.
const QList<StandardEmoji> &standardEmojiNames();
std::optional<QString> standardEmojiNamed(const QString &name);
bool isReservedEmojiName(const QString &name);
// 0: starts with the query; 1: a later "_" word starts with it; 2: contains it; none otherwise.
std::optional<int> emojiNameRank(const QString &name, const QString &query);
QList<StandardEmoji> searchStandardEmoji(const QString &query, int limit);

struct EmojiQuery {
    int start = 0;  // the colon
    int end = 0;    // the caret
    QString query;  // lower-cased
    friend bool operator==(const EmojiQuery &, const EmojiQuery &) = default;
};

std::optional<EmojiQuery> activeEmojiQuery(const QString &text, int caret,
                                           const std::function<bool(int)> &isInCode = {});

struct AppliedEmoji {
    int caret = 0;
    QString text;
    friend bool operator==(const AppliedEmoji &, const AppliedEmoji &) = default;
};
AppliedEmoji applyEmojiQuery(const QString &text, const EmojiQuery &query, const QString &insert);

// A completion choice: a custom emoji (by its record) or a standard one under the name it matched.
struct CustomEmojiSuggestion {
    QString id;
    QString name;
    friend bool operator==(const CustomEmojiSuggestion &, const CustomEmojiSuggestion &) = default;
};
struct StandardEmojiSuggestion {
    QString emoji;
    QString name;
    friend bool operator==(const StandardEmojiSuggestion &, const StandardEmojiSuggestion &) = default;
};
using EmojiSuggestion = std::variant<CustomEmojiSuggestion, StandardEmojiSuggestion>;
QString suggestionName(const EmojiSuggestion &suggestion);

// At most 8, custom ones first.
QList<EmojiSuggestion> emojiSuggestions(const QString &query, const CustomEmojiCatalog &catalog);

}  // namespace vantery
