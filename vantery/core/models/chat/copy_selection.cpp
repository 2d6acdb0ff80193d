/*
 * Joins the selected messages into plain text for the clipboard, oldest first, with one header for
 * each run of messages from the same sender.
 */
#include <algorithm>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/chat/message_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

QString formatSelectionForCopy(const QList<SelectedMessageText> &entries, const AppFormats &formats) {
    QList<const SelectedMessageText *> kept;
    for (const SelectedMessageText &e : entries) {
        if (!e.text.isEmpty()) {
            // These point into `entries`, so sorting moves no texts.
            kept.append(&e);
        }
    }
    if (kept.isEmpty()) {
        return QString();
    }
    if (kept.size() == 1) {
        // A single message is copied as its bare text, without a header.
        return kept.first()->text;
    }
    std::stable_sort(kept.begin(), kept.end(), [](const SelectedMessageText *a, const SelectedMessageText *b) {
        if (a->message.createdAt != b->message.createdAt) {
            return a->message.createdAt < b->message.createdAt;
        }
        // The id settles equal times, so the order does not depend on how the messages were
        // selected.
        return a->message.id < b->message.id;
    });
    // After the sort the first and last are the earliest and latest, so comparing these two covers
    // the whole selection. Headers carry the date only when it spans days.
    const bool oneDay = isSameLocalDay(kept.first()->message.createdAt, kept.last()->message.createdAt);
    QString out;
    std::optional<QString> previous;
    for (const SelectedMessageText *e : kept) {
        // Senders are told apart by id, so two people with the same name get separate headers. The
        // name serves only when there is no id.
        const QString key = e->message.senderId.value_or(e->senderName);
        if (key != previous) {
            // `previous` is empty for the first entry, which keeps blank lines off the top.
            if (previous) {
                out.append(QStringLiteral("\n\n"));
            }
            const QString time =
                oneDay ? formats.time(e->message.createdAt) : formats.dateTimeShort(e->message.createdAt);
            // Plain text for the clipboard: the name as written, with no direction marks around it.
            out.append(formats.l10n().messagesCopyHeader(time, e->senderName));
            previous = key;
        }
        out.append(QLatin1Char('\n'));
        out.append(e->text);
    }
    return out;
}

}  // namespace vantery
