#pragma once

// Mentions in message text: composer chips, plain mentions, the query at the caret and ranking.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

namespace vantery {

// A chip of the composer text: [start, end), the mentioned id and whether it is a mention link.
struct ComposerMention {
    int start = 0;
    int end = 0;
    QString id;
    bool link = false;
    friend bool operator==(const ComposerMention &, const ComposerMention &) = default;
};

struct ComposerText {
    QString text;
    QList<ComposerMention> chips;  // sorted by start
    friend bool operator==(const ComposerText &, const ComposerText &) = default;
};

struct TextSegment {
    QString text;
    std::optional<QString> userId;  // none: plain text
    QString debugText() const;
    friend bool operator==(const TextSegment &, const TextSegment &) = default;
};

struct MentionQuery {
    int start = 0;   // offset of the "@"
    int cursor = 0;  // the caret
    QString query;
    QString debugText() const;
    friend bool operator==(const MentionQuery &, const MentionQuery &) = default;
};

// An entry that can be mentioned: a member (id = user id, active when its status is active) or an
// app (id = app id; its name may be empty).
struct MentionCandidate {
    QString id;
    QString name;
    bool active = true;
    friend bool operator==(const MentionCandidate &, const MentionCandidate &) = default;
};

// "@" + the name with "[", "]" and blanks made spaces, trimmed.
QString mentionLinkLabel(const QString &name);
QString mentionLinkMarkdown(const QString &name, const QString &id);

// names: user id -> display name.
ComposerText composerTextOf(const QString &body, const QHash<QString, QString> &names);
QString composerBody(const QString &text, const QList<ComposerMention> &chips);
bool isComposerMentionIntact(const QString &text, const ComposerMention &chip);
QList<TextSegment> segmentMentions(const QString &text, const QHash<QString, QString> &names);
std::optional<MentionQuery> activeMentionQuery(const QString &text, int caret);
// Active members other than the viewer, best first, at most 8.
QList<MentionCandidate> mentionCandidates(const QList<MentionCandidate> &members, const QString &query,
                                          const QString &currentUserId);
// Apps with a name, best first, at most `limit`.
QList<MentionCandidate> appMentionCandidates(const QList<MentionCandidate> &apps, const QString &query, int limit = 5);

}  // namespace vantery
