/*
 * Builds the texts of a work item made from a chat message. The title comes from the message's
 * plain text, while the description quotes the raw body, so its markdown survives inside the
 * quote. The description ends with a link made by `messageLinkBack`; its label goes in unescaped,
 * so a name placed in it has to pass through `markdownPlainName` first.
 */
#include "vantery/features/work_item/application/work_chat_texts.h"

#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include "vantery/core/models/chat/message_text.h"
#include "vantery/core/models/work/work_item.h"
#include "vantery/core/router/org_link.h"
#include "vantery/core/router/routes.h"

namespace vantery::work {

namespace {

// Only the end is trimmed: leading blanks carry meaning in markdown, such as the indentation of a
// quoted list.
QString withoutTrailingBlanks(QString text) {
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text;
}

}  // namespace

QString titleFromMessage(const QString &body) {
    for (const QString &line : messagePlainText(body).split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Trimmed again after the cut, which can fall just behind a blank inside the line.
        if (!trimmed.isEmpty()) return withoutTrailingBlanks(cutAtCodePoint(trimmed));
    }
    return {};
}

QString markdownPlainName(const QString &name) {
    static const QString special = QStringLiteral("\\`*_{}[]()<>#+-.!|~");
    QString out;
    // Walks code points, not UTF-16 units, so a character outside the basic plane is judged and
    // copied whole.
    const QList<uint> codes = name.toUcs4();
    for (const uint code : codes) {
        const QChar::Category category = QChar::category(char32_t(code));
        // Line breaks, other controls and format characters (direction marks among them).
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            continue;
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
        // Every character in `special` is a single unit, so a surrogate pair skips the search.
        if (ch.size() == 1 && special.contains(ch.front())) out += QLatin1Char('\\');
        out += ch;
    }
    return out;
}

QString messageLinkBack(const Message &message, const std::optional<QString> &orgId) {
    Routes::ChatOptions options;
    options.message = message.id;
    const QString shared = OrgLink::share(Routes::conversation(message.conversationId, options), orgId);
    // Parentheses and blanks are encoded too: the link ends only where markdown says.
    QString encoded = QString::fromUtf8(QUrl(shared).toEncoded(QUrl::FullyEncoded));
    encoded.replace(QLatin1Char('('), QStringLiteral("%28")).replace(QLatin1Char(')'), QStringLiteral("%29"));
    return encoded;
}

QString descriptionFromMessage(const Message &message, bool ownChannel, const QString &sourceLine,
                               const std::optional<QString> &orgId) {
    QStringList parts;
    const QString body = withoutTrailingBlanks(message.body);
    if (!body.trimmed().isEmpty()) {
        QStringList lines;
        // A blank line becomes a bare ">" and so keeps the quote in one block; an empty line there
        // would end it.
        for (const QString &line : body.split(QLatin1Char('\n')))
            lines << withoutTrailingBlanks(QStringLiteral("> ") + line);
        parts << lines.join(QLatin1Char('\n'));
    }
    if (message.fileId && ownChannel)
        parts << QStringLiteral("[") + *message.fileId + QStringLiteral("](file:") + *message.fileId + QLatin1Char(')');
    // Added whatever the message holds, so the description is never empty.
    parts << QStringLiteral("[") + sourceLine + QStringLiteral("](") + messageLinkBack(message, orgId) + QLatin1Char(')');
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace vantery::work
