#pragma once

// The texts of a work item made from a chat message: its title, and a description that quotes
// the message and links back to it.

#include <QtCore/QString>
#include <optional>

#include "vantery/core/models/chat/message.h"

namespace vantery::work {

// The first line with text of the message's plain text, trimmed, cut to 255 on a code point
// and without trailing blanks; empty when every line is blank.
QString titleFromMessage(const QString &body);
// A name as plain markdown text: control and direction characters dropped, markdown's
// punctuation escaped, so a name can never rewrite the link it sits in.
QString markdownPlainName(const QString &name);
// The link back to the message: "<base>/conversations/<c>?message=<m>&org=<o>", encoded.
QString messageLinkBack(const Message &message, const std::optional<QString> &orgId);
// The quote ("> " lines), the file link (only when the item stays in the message's own
// channel) and "[source line](link back)", joined by blank lines. `sourceLine` is markdown.
QString descriptionFromMessage(const Message &message, bool ownChannel, const QString &sourceLine,
                               const std::optional<QString> &orgId);

}  // namespace vantery::work
