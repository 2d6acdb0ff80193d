/*
 * Decides when a chat draft is blank or worth sending, compares and hashes drafts, counts the
 * photos and videos of a message, and paces and words the typing signal. Counting runs in two
 * stages: a message is first reduced to a key of file ids and a photo flag, then the caller's
 * lookup turns ids into content types and the key into two numbers. The key compares and hashes by
 * value, so it can stand in for the message where only its media matter. The throttle is the one
 * type here that keeps state from call to call.
 */
#include "vantery/core/models/chat/message_draft.h"

#include <QtCore/QHash>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
QString orNull(const std::optional<QString> &v) { return v ? *v : QStringLiteral("null"); }
}  // namespace

bool MessageDraft::hasContent() const { return !body.trimmed().isEmpty() || gif.has_value() || poll != nullptr; }

// Looks at the text and the reply target only: a blank body with a gif is empty here although
// hasContent is true, and a reply target alone makes the draft non-empty.
bool MessageDraft::isEmptyDraft() const { return body.trimmed().isEmpty() && !replyToId; }

QString MessageDraft::toString() const {
    return QStringLiteral("MessageDraft(%1 chars, parent: %2, replyTo: %3, mentions: [%4], broadcast: %5)")
        .arg(body.size())
        .arg(orNull(parentId), orNull(replyToId), mentions.join(QStringLiteral(", ")), orNull(broadcastId));
}

bool MessageDraft::operator==(const MessageDraft &o) const {
    // The pointer test covers two absent lists and one shared list; otherwise the arrays are
    // compared by content. An absent list and an empty one differ.
    const bool previewsEqual = linkPreviews == o.linkPreviews ||
                               (linkPreviews && o.linkPreviews && *linkPreviews == *o.linkPreviews);
    return body == o.body && parentId == o.parentId && replyToId == o.replyToId && broadcastId == o.broadcastId &&
           gif == o.gif && poll == o.poll && mentions == o.mentions && previewsEqual;
}

// Leaves out gif, poll and link previews. Equal drafts still hash alike, and drafts that differ
// only there collide and are told apart by operator==.
size_t qHash(const MessageDraft &d, size_t seed) {
    return qHashMulti(seed, d.body, orNull(d.parentId), orNull(d.replyToId), orNull(d.broadcastId), d.mentions);
}

bool isVideoType(const std::optional<QString> &contentType) {
    if (!contentType) {
        return false;
    }
    qsizetype i = 0;
    while (i < contentType->size() && contentType->at(i).isSpace()) {
        ++i;
    }
    return QStringView(*contentType).sliced(i).startsWith(QLatin1String("video/"), Qt::CaseInsensitive);
}

MessageMediaKey MessageMediaKey::of(const Message &m) {
    MessageMediaKey key;
    key.hasPhotos = !m.photos.isEmpty();
    for (const MessagePhoto &p : m.photos) {
        key.fileIds.append(p.fileId);
    }
    // The single file id counts only when no photo is listed. hasPhotos stays false then, so a
    // lone document gives 0 photos and 0 videos, a lone video 0 and 1.
    if (key.fileIds.isEmpty() && m.fileId) {
        key.fileIds.append(*m.fileId);
    }
    return key;
}

MediaCount MessageMediaKey::count(const std::function<std::optional<QString>(const QString &)> &contentTypeOf) const {
    int videos = 0;
    for (const QString &id : fileIds) {
        // Without a way to learn file types every file counts as a photo.
        if (contentTypeOf && isVideoType(contentTypeOf(id))) {
            ++videos;
        }
    }
    return MediaCount{hasPhotos ? int(fileIds.size()) - videos : 0, videos};
}

size_t qHash(const MessageMediaKey &key, size_t seed) { return qHashMulti(seed, key.hasPhotos, key.fileIds); }

MediaCount MediaCount::of(const Message &message,
                          const std::function<std::optional<QString>(const QString &)> &contentTypeOf) {
    return MessageMediaKey::of(message).count(contentTypeOf);
}

std::optional<QString> MediaCount::label(const AppLocalizations &l10n) const {
    if (photos == 0 && videos == 0) {
        return std::nullopt;
    }
    if (photos > 0 && videos > 0) {
        return l10n.messagesQuotePhotosAndVideos(photos + videos);
    }
    return videos == 0 ? l10n.messagesQuotePhotos(photos) : l10n.messagesQuoteVideos(videos);
}

std::optional<QString> MediaCount::sentLabel(const AppLocalizations &l10n) const {
    if (photos == 0 && videos == 0) {
        return std::nullopt;
    }
    if (photos > 0 && videos > 0) {
        return l10n.desktopNotificationPhotosAndVideos(photos + videos);
    }
    return videos == 0 ? l10n.desktopNotificationPhotos(photos) : l10n.desktopNotificationVideos(videos);
}

QString MediaCount::toString() const { return QStringLiteral("MediaCount(%1 photos, %2 videos)").arg(photos).arg(videos); }

bool TypingThrottle::onInput(const QDateTime &now) {
    // A refused input leaves _lastSent alone, so steady typing is still announced. With 3 s,
    // inputs at 0, 1, 2.9 and 3 s give true, false, false, true.
    if (_lastSent && _lastSent->msecsTo(now) < _interval.count()) {
        return false;
    }
    _lastSent = now;
    return true;
}

QString typingLabel(const AppFormats &formats, const QStringList &names) {
    if (names.isEmpty()) {
        return QString();
    }
    QStringList items;
    // Three names are all shown, while five become two names and "3 others"; the count of others
    // is therefore at least 2.
    const qsizetype shown = names.size() <= 3 ? names.size() : 2;
    for (qsizetype i = 0; i < shown; ++i) {
        items.append(isolatedName(names[i]));
    }
    if (names.size() > 3) {
        items.append(formats.l10n().messagesOthers(names.size() - 2));
    }
    return formats.l10n().messagesTyping(names.size(), formats.list(items));
}

}  // namespace vantery
