#pragma once

// Every text in an answer of the service is cut as it is decoded, before any reader, layout,
// measure or accessible name sees it: a 10 MB name, title or note written past the service's
// checks (an older service, another client) reaches the app as the service would have kept it.
// The cut denies by default: a text of a field named nowhere takes kAnswerTextLimit; a few long
// texts are declared at their own larger limits.

#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QStringView>

namespace vantery {

// Any text no declaration names.
inline constexpr int kAnswerTextLimit = 2000;
// The long texts whose readers cut them further, with a note of what is not shown (a body, a
// description, notes): a work item's description is the longest the service keeps.
inline constexpr int kAnswerLongTextLimit = 262144;
// Credentials and links: never laid out, and a cut one no longer works.
inline constexpr int kAnswerTokenLimit = 16384;

enum class AnswerOf { table, procedure, function };

// The answer with every text, and every object key, cut to its limit; keys past the limit are
// dropped. The rows of a table (an answer of the table, an embed named by it, or a procedure
// declared to answer its rows) take the store's limits for its fields (service_text_limits.h),
// the fields it keeps whole included; any other text takes the limit of its key, else
// kAnswerTextLimit. A text past its limit that holds a JSON object or list is cut inside.
void cutAnswerTexts(QJsonValue &answer, AnswerOf of, const QString &name);

// The table whose rows an answer holds, when it holds one's (the store's name for it).
const char *answerRowsOf(AnswerOf of, const QString &name);

// The limit of a text at `key` in a row of `table` (null: no table); 0 is kept whole.
int answerTextLimit(const char *table, QStringView key);

}  // namespace vantery
