#pragma once

// The words and marks of the conversation list: titles, the channel-name rule, the row actions,
// the counters' badge and spoken label, and the one-line preview of a direct conversation.

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <optional>
#include <vector>

#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/orgs/org_models.h"
#include "vantery/features/conversations/domain/conversation.h"

namespace vantery {
class AppFormats;
class AppLocalizations;
}  // namespace vantery

namespace vantery::conversations {

using Members = QHash<QString, MemberProfile>;
// App id to name (none when the app has no name).
using AppNames = QHash<QString, std::optional<QString>>;

QString conversationTitle(const AppFormats &formats, const Conversation &conversation, const QStringList &participantIds,
                          const Members &members, const QString &currentUserId, const AppNames &apps = {});
QString summaryTitle(const AppFormats &formats, const ConversationSummary &summary, const Members &members,
                     const QString &currentUserId, const AppNames &apps = {});
// What a sidebar row draws as its name: a channel's name (the "(unnamed channel)" when nothing of it
// shows) without the "# " its glyph stands for, or the title a direct conversation's people make.
ShownText summaryLine(const AppFormats &formats, const ConversationSummary &summary, const Members &members,
                      const QString &currentUserId, const AppNames &apps = {});
QString notifyLevelLabel(const AppLocalizations &l10n, NotifyLevel level);
// None when the name is acceptable.
std::optional<QString> validateChannelName(const AppFormats &formats, const std::optional<QString> &text);

enum class ConversationRowAction { pin, unpin, moveUp, moveDown, reorderPins, mute, unmute };
QString rowActionName(ConversationRowAction action);
QString rowActionLabel(const AppLocalizations &l10n, ConversationRowAction action);

// The pin count of a section and a row's index among the pins.
struct PinPlace {
    int count = 0;
    int index = 0;
    friend bool operator==(const PinPlace &, const PinPlace &) = default;
};
std::vector<ConversationRowAction> conversationRowActions(const ConversationSummary &summary, bool allowReorder,
                                                          std::optional<PinPlace> pin);

// The counter badge of a row: its text, its spoken label and which one it is.
struct RowBadge {
    enum class Kind { unread, mentions } kind = Kind::unread;
    QString text;
    QString spoken;
    friend bool operator==(const RowBadge &, const RowBadge &) = default;
};
std::optional<RowBadge> rowBadge(const AppFormats &formats, const ConversationSummary &summary);
// The title's own spoken label for a pinned or muted conversation; none otherwise.
std::optional<QString> titleSemantics(const AppLocalizations &l10n, const ConversationSummary &summary,
                                      const QString &title);
enum class OutboxMark { none, pending, failed };
OutboxMark outboxMark(const ConversationSummary &summary);

// The newest top-level chat message of a direct conversation, as the preview reads it.
struct DmLastMessage {
    QString conversationId;
    QString messageId;
    QString kind;
    QString body;
    std::optional<QString> senderId;
    std::optional<QString> appId;
    bool deleted = false;
    int linkPreviews = 0;
    bool hasGif = false;
    std::optional<QString> code;
    std::optional<QJsonObject> card;
    std::optional<QJsonObject> event;
    bool hasFileSet = false;
    std::optional<QString> fileId;
    std::optional<QString> fileName;
    std::optional<QString> fileType;
    std::vector<std::optional<QString>> setTypes;
    qint64 createdAt = 0;
    friend bool operator==(const DmLastMessage &, const DmLastMessage &) = default;
};
using DmLastMessages = QHash<QString, DmLastMessage>;

// The preview line; none means no preview.
std::optional<QString> dmPreviewText(const AppFormats &formats, const DmLastMessage &last, const AppNames &apps,
                                     bool isGroup, const Members &members, const QString &currentUserId);
// Trimmed, every run of white space made one space.
QString oneLine(const QString &text);
// The first word of a display name; the whole name for the deleted-user sentinel.
std::optional<QString> firstName(const QString &userId, const std::optional<QString> &displayName);

}  // namespace vantery::conversations
