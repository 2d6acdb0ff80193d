#pragma once

// The draft the composer hands over, the media count of a message and the typing signals.

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "vantery/core/models/chat/message.h"
#include "vantery/core/models/chat/message_gif.h"

namespace vantery {

class AppFormats;
class AppLocalizations;

struct MessageDraft {
    QString body;
    std::optional<QString> parentId;
    std::optional<QString> replyToId;
    QStringList mentions;
    std::optional<QString> broadcastId;
    std::shared_ptr<const QJsonArray> linkPreviews;  // none, or the composer's chosen previews
    std::optional<MessageGif> gif;
    std::shared_ptr<const QJsonObject> poll;  // the poll payload; compared by identity

    bool hasContent() const;
    bool isEmptyDraft() const;
    // For logs: never the body itself.
    QString toString() const;
    bool operator==(const MessageDraft &other) const;
};

size_t qHash(const MessageDraft &draft, size_t seed = 0);

// A sent message's edit typed in a composer and not yet confirmed: kept on the device only, and
// back in its composer, still an edit, when the composer opens again.
struct MessageEditDraft {
    QString messageId;
    QString body;
    QStringList mentions;
    friend bool operator==(const MessageEditDraft &, const MessageEditDraft &) = default;
};

struct MediaCount {
    int photos = 0;
    int videos = 0;

    static MediaCount of(const Message &message,
                         const std::function<std::optional<QString>(const QString &)> &contentTypeOf);
    std::optional<QString> label(const AppLocalizations &l10n) const;
    std::optional<QString> sentLabel(const AppLocalizations &l10n) const;
    QString toString() const;
    friend bool operator==(const MediaCount &, const MediaCount &) = default;
};

struct MessageMediaKey {
    bool hasPhotos = false;
    QStringList fileIds;

    static MessageMediaKey of(const Message &message);
    MediaCount count(const std::function<std::optional<QString>(const QString &)> &contentTypeOf) const;
    friend bool operator==(const MessageMediaKey &, const MessageMediaKey &) = default;
};

size_t qHash(const MessageMediaKey &key, size_t seed = 0);

// A content type that, blanks trimmed at its start and lower-cased, starts with "video/".
bool isVideoType(const std::optional<QString> &contentType);

// How often the client announces that the user types: at most once per interval.
class TypingThrottle {
public:
    explicit TypingThrottle(std::chrono::milliseconds interval = std::chrono::seconds(3)) : _interval(interval) {}
    bool onInput(const QDateTime &now);
    std::optional<QDateTime> lastSent() const { return _lastSent; }

private:
    std::chrono::milliseconds _interval;
    std::optional<QDateTime> _lastSent;
};

// "Ann is typing…", "Ann and Bo are typing…", "Ann, Bo and 3 others are typing…"; names isolated.
QString typingLabel(const AppFormats &formats, const QStringList &names);

}  // namespace vantery
