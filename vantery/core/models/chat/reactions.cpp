/*
 * Turns reaction rows into values, indexes them by id and by message, and prepares them for
 * display and for picking. An index is not changed in place: an update copies the shared data,
 * edits the copy and returns a new index, so holders of the old one keep a steady view. The id
 * hash, the order list and the per-message lists describe the same reactions and must change
 * together. Emoji keys tie the parts together, since the index, find() and the grouping all
 * compare picks through reactionEmojiKey().
 */
#include "vantery/core/models/chat/reactions.h"

#include <QtCore/QJsonValue>
#include <algorithm>
#include <stdexcept>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/models/chat/display_text.h"
#include "vantery/core/models/time/timestamp_text.h"

namespace vantery {

// A custom emoji is keyed by its id alone, so reactions made under an old and a new name of it
// fall together.
QString reactionEmojiKey(const QString &emoji, const std::optional<QString> &customEmojiId) {
    return customEmojiId ? QStringLiteral("custom:") + *customEmojiId : emoji;
}

QString Reaction::emojiKey() const { return reactionEmojiKey(emoji, customEmojiId); }

// The separator keeps neighbouring parts from running into each other, and "a" before an app id
// keeps it apart from the "-" that means no app. The message is not part of the key, so keys are
// comparable only within one message.
QString Reaction::sameReactionKey() const {
    const QChar gap(0x1f);
    return userId + gap + (appId ? QStringLiteral("a") + *appId : QStringLiteral("-")) + gap + emojiKey();
}

// Throws std::invalid_argument when a required column is missing or not a text; an empty text
// passes. The message id is lower-cased, so lookups by message must use the lower-case form. The
// two optional columns are left unset unless they hold a text.
Reaction reactionFromRow(const QJsonObject &row) {
    auto required = [&](const char *key) {
        const QJsonValue v = row.value(QLatin1String(key));
        if (!v.isString()) {
            throw std::invalid_argument(std::string(key) + " is not a text");
        }
        return v.toString();
    };
    Reaction r;
    r.id = required("id");
    r.messageId = required("message_id").toLower();
    r.userId = required("user_id");
    r.emoji = required("emoji");
    const QJsonValue custom = row.value(QLatin1String("custom_emoji_id"));
    if (custom.isString()) {
        r.customEmojiId = custom.toString();
    }
    const QJsonValue created = row.value(QLatin1String("created_at"));
    if (created.isString()) {
        const qint64 micros = parseTimestampMicros(created.toString());
        // Rounds down to whole milliseconds also before 1970, where C++ division rounds towards
        // zero: -1500 microseconds give -1 with remainder -500, and the correction makes it -2.
        r.createdAt = QDateTime::fromMSecsSinceEpoch(micros / 1000 - (micros % 1000 < 0 ? 1 : 0), Qt::UTC);
    }
    return r;
}

// Shares the data of the one empty index, so `d` is set here too. empty() builds its index through
// the other constructor and so does not call back into this one.
ReactionIndex::ReactionIndex() : d(empty().d) {}

const ReactionIndex &ReactionIndex::empty() {
    static const ReactionIndex index(std::make_shared<const Data>());
    return index;
}

// Follows `order`, where a new id goes to the end and a replaced one keeps its place.
QList<Reaction> ReactionIndex::byId() const {
    QList<Reaction> out;
    out.reserve(d->order.size());
    for (const QString &id : d->order) {
        out.append(d->byId.value(id));
    }
    return out;
}

std::optional<Reaction> ReactionIndex::reaction(const QString &id) const {
    const auto it = d->byId.constFind(id);
    return it == d->byId.cend() ? std::nullopt : std::optional<Reaction>(*it);
}

const QHash<QString, QList<Reaction>> &ReactionIndex::byMessage() const { return d->byMessage; }

// The reference points into this index's data, or to a lasting empty list when the message has no
// reactions.
const QList<Reaction> &ReactionIndex::forMessage(const QString &messageId) const {
    static const QList<Reaction> none;
    const auto it = d->byMessage.constFind(messageId);
    return it == d->byMessage.cend() ? none : *it;
}

// Lists come out in the sequence of `order`. An id must leave `order` along with byId, because
// operator[] would otherwise create an empty reaction for it.
void ReactionIndex::rebuildByMessage(Data &data) {
    data.byMessage.clear();
    for (const QString &id : data.order) {
        const Reaction &r = data.byId[id];
        data.byMessage[r.messageId].append(r);
    }
}

namespace {
void removeId(QList<Reaction> &list, const QString &id) {
    list.removeIf([&](const Reaction &x) { return x.id == id; });
}
}  // namespace

namespace {
// A message's reactions while a batch changes them: each found by its id and by its key, so that
// a batch of thousands on one message does not walk the list for each.
struct WorkingList {
    QList<std::optional<Reaction>> items;  // a dropped one stays empty until the end
    // Maps a reaction id to its position in `items`. Positions stay valid during the batch because
    // a drop empties a slot and does not shift the others.
    QHash<QString, qsizetype> at;
    // Holds a list per key, as the starting data can have several ids with the same key:
    // replaceFor() adds reactions without comparing keys.
    QHash<QString, QStringList> idsOfKey;

    explicit WorkingList(const QList<Reaction> &list) {
        items.reserve(list.size());
        for (const Reaction &r : list) {
            at.insert(r.id, items.size());
            idsOfKey[r.sameReactionKey()].append(r.id);
            items.append(r);
        }
    }
    void drop(const QString &id) {
        const auto it = at.constFind(id);
        if (it == at.cend()) return;
        std::optional<Reaction> &item = items[*it];
        // The key is read from the item, so this has to come before the reset.
        idsOfKey[item->sameReactionKey()].removeAll(id);
        item.reset();
        at.erase(it);
    }
    QList<Reaction> held() const {
        QList<Reaction> out;
        out.reserve(at.size());
        for (const std::optional<Reaction> &item : items)
            if (item) out.append(*item);
        return out;
    }
};
}  // namespace

// Adds or replaces reactions one after the other, so later entries win over earlier ones. Changes
// to the per-message lists gather in `working` and are written back once at the end, while byId
// and `order` change at once.
ReactionIndex ReactionIndex::upsertAll(const QList<Reaction> &reactions) const {
    if (reactions.isEmpty()) {
        return *this;
    }
    auto next = std::make_shared<Data>(*d);  // lists are shared until touched (Qt's copy on write)
    QHash<QString, WorkingList> working;
    // Loads a message's list on first use. Inserting another message can move the stored lists, so
    // a returned reference must not be used after a further call.
    const auto workOn = [&](const QString &messageId) -> WorkingList & {
        auto it = working.find(messageId);
        if (it == working.end()) it = working.insert(messageId, WorkingList(next->byMessage.value(messageId)));
        return *it;
    };
    for (const Reaction &r : reactions) {
        const auto held = next->byId.constFind(r.id);
        // A known id that now belongs to another message has to leave the old list first, or it
        // would show under both. This is done before `list` is taken, as workOn() may move the
        // lists.
        if (held != next->byId.cend() && held->messageId != r.messageId) {
            workOn(held->messageId).drop(r.id);
        }
        WorkingList &list = workOn(r.messageId);
        const QString key = r.sameReactionKey();
        // The same reactor's same pick under another id (a local twin) gives way.
        for (const QString &twin : QStringList(list.idsOfKey.value(key))) {
            // The loop walks a copy because drop() edits the same list of ids. With a local "t1"
            // and an incoming "s9" of the same user and emoji, "t1" leaves all three structures
            // and "s9" is added as new.
            if (twin == r.id) continue;
            list.drop(twin);
            next->byId.remove(twin);
            next->order.removeOne(twin);
        }
        if (const auto at = list.at.constFind(r.id); at != list.at.cend()) {
            std::optional<Reaction> &item = list.items[*at];
            const QString was = item->sameReactionKey();
            // The same id can come back with another emoji; its id then moves to the new key, so
            // that later twins in the batch are found. The reaction keeps its place in the list.
            if (was != key) {
                list.idsOfKey[was].removeAll(r.id);
                list.idsOfKey[key].append(r.id);
            }
            item = r;
        } else {
            list.at.insert(r.id, list.items.size());
            list.idsOfKey[key].append(r.id);
            list.items.append(r);
        }
        // Has to be checked before the insert below, after which the id would always be known.
        if (!next->byId.contains(r.id)) {
            next->order.append(r.id);
        }
        next->byId.insert(r.id, r);
    }
    for (auto it = working.cbegin(); it != working.cend(); ++it) {
        QList<Reaction> list = it->held();
        // A message without reactions has no entry at all, which clearMessage() relies on when it
        // tests contains().
        if (list.isEmpty()) {
            next->byMessage.remove(it.key());
        } else {
            next->byMessage.insert(it.key(), std::move(list));
        }
    }
    return ReactionIndex(std::move(next));
}

// An unknown id gives back an index on the same data, without a copy. Otherwise the per-message
// lists are rebuilt from `order`.
ReactionIndex ReactionIndex::remove(const QString &reactionId) const {
    if (!d->byId.contains(reactionId)) {
        return *this;
    }
    auto next = std::make_shared<Data>(*d);
    next->byId.remove(reactionId);
    next->order.removeOne(reactionId);
    rebuildByMessage(*next);
    return ReactionIndex(std::move(next));
}

ReactionIndex ReactionIndex::clearMessage(const QString &messageId) const {
    if (!d->byMessage.contains(messageId)) {
        return *this;
    }
    auto next = std::make_shared<Data>(*d);
    // Reads the list from the old data, which stays as it is while the copy is edited.
    for (const Reaction &r : d->byMessage.value(messageId)) {
        next->byId.remove(r.id);
        next->order.removeOne(r.id);
    }
    rebuildByMessage(*next);
    return ReactionIndex(std::move(next));
}

// Empties the named messages first, then adds `reactions`, which may also belong to other
// messages. With an empty `reactions` the named messages simply lose theirs.
ReactionIndex ReactionIndex::replaceFor(const QSet<QString> &messageIds, const QList<Reaction> &reactions) const {
    auto next = std::make_shared<Data>(*d);
    QSet<QString> touched;
    for (const QString &m : messageIds) {
        for (const Reaction &r : next->byMessage.value(m)) {
            next->byId.remove(r.id);
            next->order.removeOne(r.id);
        }
        next->byMessage.remove(m);
    }
    for (const Reaction &r : reactions) {
        const auto held = next->byId.constFind(r.id);
        if (held != next->byId.cend()) {
            // Copied out because the insert into byId below overwrites the record that `held`
            // points to. An id known from elsewhere, or given twice, leaves its old list here and
            // keeps its place in `order`.
            const QString other = held->messageId;
            touched.insert(other);
            removeId(next->byMessage[other], r.id);
        } else {
            next->order.append(r.id);
        }
        next->byId.insert(r.id, r);
        touched.insert(r.messageId);
        next->byMessage[r.messageId].append(r);
    }
    // Moving a reaction away can leave a message with an empty list, and such entries are taken
    // out again.
    for (const QString &m : touched) {
        if (next->byMessage.value(m).isEmpty()) {
            next->byMessage.remove(m);
        }
    }
    return ReactionIndex(std::move(next));
}

// Finds the user's own reaction for a pick; reactions made by apps are passed over. Custom emoji
// match by id, so the name inside the pick does not matter.
std::optional<Reaction> ReactionIndex::find(const QString &messageId, const QString &me, const QString &pick) const {
    const ReactionPick parsed = parseReactionPick(pick);
    const QString key = reactionEmojiKey(parsed.emoji, parsed.customEmojiId);
    for (const Reaction &r : forMessage(messageId)) {
        if (!r.appId && r.userId == me && r.emojiKey() == key) {
            return r;
        }
    }
    return std::nullopt;
}

QString ReactionGroup::pick() const { return reactionPick(emoji, customEmojiId); }

// Sorts first, so groups appear in the order of their earliest reaction, and that reaction also
// supplies the emoji text of the group.
QList<ReactionGroup> groupReactions(const QList<Reaction> &reactions, const QString &me) {
    QList<Reaction> sorted = reactions;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Reaction &a, const Reaction &b) {
        // Reactions without a time come before those with one; equal times fall back to the id,
        // which keeps the order independent of the input.
        if (a.createdAt.has_value() != b.createdAt.has_value()) {
            return !a.createdAt.has_value();
        }
        if (a.createdAt && *a.createdAt != *b.createdAt) {
            return *a.createdAt < *b.createdAt;
        }
        return a.id < b.id;
    });
    QList<ReactionGroup> groups;
    QHash<QString, qsizetype> at;
    for (const Reaction &r : sorted) {
        const QString key = r.emojiKey();
        auto found = at.constFind(key);
        if (found == at.cend()) {
            found = at.insert(key, groups.size());
            groups.append(ReactionGroup{r.emoji, r.customEmojiId, {}, {}, false});
        }
        ReactionGroup &g = groups[*found];
        // Apps and users are gathered in separate lists, each reactor once per group. `mine` below
        // looks at users alone.
        if (r.appId) {
            if (!g.appIds.contains(*r.appId)) {
                g.appIds.append(*r.appId);
            }
        } else if (!g.userIds.contains(r.userId)) {
            g.userIds.append(r.userId);
        }
    }
    for (ReactionGroup &g : groups) {
        g.mine = g.userIds.contains(me);
    }
    return groups;
}

// Names at most three reactors and counts the rest: five names give three names and an entry for 2
// others. With exactly three there is no such entry.
QString describeReactors(const AppFormats &formats, const QStringList &names) {
    QStringList items;
    for (qsizetype i = 0; i < names.size() && i < 3; ++i) {
        items.append(isolatedName(names[i]));
    }
    if (names.size() > 3) {
        items.append(formats.l10n().messagesOthers(names.size() - 3));
    }
    return formats.list(items);
}

QString customEmojiToken(const QString &name, const QString &id) {
    return QStringLiteral("[:") + name + QStringLiteral(":](emoji:") + id + QLatin1Char(')');
}

std::optional<CustomEmojiToken> parseCustomEmojiToken(const QString &text) {
    if (!text.startsWith(QLatin1String("[:")) || !text.endsWith(QLatin1Char(')'))) {
        return std::nullopt;
    }
    // One token: "[:" name ":](emoji:" id ")" with nothing before or after it.
    const qsizetype colon = text.indexOf(QLatin1String(":](emoji:"), 2);
    if (colon < 0) {
        return std::nullopt;
    }
    const QString name = text.mid(2, colon - 2);
    // The separator is 9 characters long and the closing bracket 1, hence the 10. In
    // "[:ok:](emoji:7)" of 15 characters the separator starts at 4, so the name is 2 characters
    // from 2 and the id is 15 - 4 - 10 = 1 character from 13.
    const QString id = text.mid(colon + 9, text.size() - colon - 10);
    // A ")" in the id or a "]" in the name means the text holds more than one plain token, such as
    // two in a row, and is refused.
    if (name.isEmpty() || id.isEmpty() || id.contains(QLatin1Char(')')) || name.contains(QLatin1Char(']'))) {
        return std::nullopt;
    }
    return CustomEmojiToken{id, name};
}

// Gives the text form that parseReactionPick() reads back. customEmojiToken() adds its own colons,
// so ":wave:" loses its outer pair first; a bare "::" is left alone because no name would remain.
QString reactionPick(const QString &emoji, const std::optional<QString> &customEmojiId) {
    if (!customEmojiId) {
        return emoji;
    }
    QString name = emoji;
    if (name.size() > 2 && name.startsWith(QLatin1Char(':')) && name.endsWith(QLatin1Char(':'))) {
        name = name.mid(1, name.size() - 2);
    }
    return customEmojiToken(name, *customEmojiId);
}

// Text that is not a single token is taken as the emoji itself, without an id. `currentName` may
// be empty or return nothing, and then the name in the token stands; otherwise the name it returns
// for the id replaces it.
ReactionPick parseReactionPick(const QString &pick,
                               const std::function<std::optional<QString>(const QString &)> &currentName) {
    const std::optional<CustomEmojiToken> token = parseCustomEmojiToken(pick);
    if (!token) {
        return ReactionPick{std::nullopt, pick};
    }
    QString name = token->name;
    if (currentName) {
        if (const std::optional<QString> current = currentName(token->id)) {
            name = *current;
        }
    }
    return ReactionPick{token->id, QLatin1Char(':') + name + QLatin1Char(':')};
}

}  // namespace vantery
