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

// An entry of the mention popup.
class MentionPopupEntry {
public:
    virtual ~MentionPopupEntry() = default;
    virtual QString id() const = 0;
    virtual QString name() const = 0;
};

// Member: the organisation's member record (MemberProfile), taken as a parameter so that chat
// records stay below the organisation records.
template <typename Member>
class MemberCandidate : public MentionPopupEntry {
public:
    explicit MemberCandidate(Member member) : member_(std::move(member)) {}
    QString id() const override { return member_.userId; }
    QString name() const override { return member_.displayName; }
    const Member &member() const { return member_; }

private:
    Member member_;
};

// An installed app or agent as the mention popup needs it.
struct MentionApp {
    QString id;
    std::optional<QString> name;
    friend bool operator==(const MentionApp &, const MentionApp &) = default;
};

// inChannel: the app may be mentioned at once; otherwise choosing it first adds it to the channel.
class AppCandidate : public MentionPopupEntry {
public:
    AppCandidate(MentionApp app, bool inChannel) : app_(std::move(app)), inChannel_(inChannel) {}
    QString id() const override { return app_.id; }
    QString name() const override { return app_.name.value_or(QString()); }
    const MentionApp &app() const { return app_; }
    bool inChannel() const { return inChannel_; }

private:
    MentionApp app_;
    bool inChannel_ = false;
};

// "@" + the name with "[", "]" and blanks made spaces, trimmed.
QString mentionLinkLabel(const QString &name);
QString mentionLinkMarkdown(const QString &name, const QString &id);

// Whether a body itself mentions the member: a mention link to the id, or "@" and the name. The
// mention ids beside a body are only believed for what the body names.
bool bodyMentions(const QString &body, const QString &userId, const std::optional<QString> &name);
// The ids of `ids` a body may mention where names are not known: none when it has no "@" (every
// mention, linked or plain, is written with one), else all.
QStringList mentionIdsBodyMayCarry(const QString &body, const QStringList &ids);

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

QList<MentionApp> appMentionCandidates(const QList<MentionApp> &apps, const QString &query, int limit = 5);

// The member ranking over member records (userId, displayName, active).
template <typename Member>
QList<Member> mentionCandidates(const QList<Member> &members, const QString &query, const QString &currentUserId) {
    QList<MentionCandidate> entries;
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < members.size(); ++i) {
        entries.append(MentionCandidate{members[i].userId, members[i].displayName, members[i].active});
        indexById.insert(members[i].userId, i);
    }
    QList<Member> out;
    for (const MentionCandidate &c : mentionCandidates(entries, query, currentUserId)) {
        out.append(members[indexById.value(c.id)]);
    }
    return out;
}

}  // namespace vantery
