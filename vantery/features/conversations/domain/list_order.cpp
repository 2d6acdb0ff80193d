/*
 * Sorts the sections of the conversation list and works out the rank strings that keep pinned
 * conversations in place. The sorts work on indices or on small name-and-key entries, and the
 * heavier conversation objects are moved once the order is settled. Names are compared through
 * collation keys cached per thread and language, with ids as the last tie-break so that the result
 * does not depend on input order. The pin functions change nothing themselves: they return a rank,
 * or the list of rank writes for the caller to apply.
 */
#include "vantery/features/conversations/domain/list_order.h"

#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <algorithm>

#include "vantery/core/models/work/work_rank.h"
#include "vantery/core/search/collation.h"

namespace vantery::conversations {

namespace {
// Keys are kept by name: the same names come back with every rebuild of the list.
struct Collation {
    QString languageCode;
    QHash<QString, QString> keys;
    QString keyOf(const QString &name) {
        auto it = keys.find(name);
        if (it == keys.end()) {
            // The cache is emptied before the insert, never after it, so `it` points into the live
            // table when it is read below.
            if (keys.size() > 20000) keys.clear();  // bounded: names of a few organisations
            it = keys.insert(name, search::collationKey(name, languageCode));
        }
        return *it;
    }
};

Collation &collationFor(const QString &languageCode) {
    // One table per thread, so no lock is needed. The entries are held by shared_ptr because a
    // later insert may move the hash's contents; the Collation behind a returned reference stays
    // where it is.
    thread_local QHash<QString, std::shared_ptr<Collation>> collations;
    auto it = collations.find(languageCode);
    if (it == collations.end()) {
        it = collations.insert(languageCode, std::make_shared<Collation>(Collation{languageCode, {}}));
    }
    return **it;
}

int codeUnits(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive); }

// One entry to sort: the name, its collation key and where the item sits.
struct Named {
    QString name;
    QString key;
    size_t index;
};

// By collation, then by the ties rule, then by id.
int compareNamed(const Named &a, const Named &b, const QString &idA, const QString &idB) {
    const int byKey = codeUnits(a.key, b.key);
    if (byKey != 0) return byKey;
    const int ties = search::compareCollatedTies(a.name, b.name);
    if (ties != 0) return ties;
    return codeUnits(idA, idB);
}

// Sorts `items` in place by the permutation `order` (indices into items).
template <class T>
void applyOrder(std::vector<T> &items, const std::vector<Named> &order) {
    // `order` must name each index exactly once: an item is moved from when it is taken, and a
    // second visit would find an emptied one.
    std::vector<T> out;
    out.reserve(items.size());
    for (const Named &n : order) out.push_back(std::move(items[n.index]));
    items = std::move(out);
}

// Orders `group` (indices into `all`) in place; the summaries themselves are not moved.
void sortGroup(std::vector<size_t> &group, const std::vector<ConversationSummary> &all, Collation &collation,
               ConversationSort sort, const NameOf &nameOf) {
    if (group.size() < 2) return;
    std::vector<Named> named;
    named.reserve(group.size());
    // Names and keys are worked out once per item here, not in the comparator, which runs many
    // times per item.
    for (size_t i : group) {
        QString name = nameOf ? nameOf(all[i]) : all[i].conversation.name.value_or(QString());
        QString key = collation.keyOf(name);
        named.push_back(Named{std::move(name), std::move(key), i});
    }
    std::stable_sort(named.begin(), named.end(), [&](const Named &a, const Named &b) {
        const ConversationSummary &sa = all[a.index];
        const ConversationSummary &sb = all[b.index];
        if (sort == ConversationSort::recent) {
            // Newest first. Equal times fall through to the name comparison, so two rows active at
            // the same moment do not swap between rebuilds.
            const qint64 ta = sa.activityAt(), tb = sb.activityAt();
            if (ta != tb) return ta > tb;
        }
        return compareNamed(a, b, sa.id(), sb.id()) < 0;
    });
    for (size_t k = 0; k < named.size(); ++k) group[k] = named[k].index;
}
}  // namespace

std::vector<ConversationSummary> orderSection(std::vector<ConversationSummary> summaries, const QString &languageCode,
                                              ConversationSort sort, const NameOf &nameOf) {
    // Indices are ordered and each summary is moved once, into its place.
    std::vector<size_t> pinned, others, muted;
    others.reserve(summaries.size());
    // A pin outweighs a mute: a conversation that is both goes into the pinned group, and its mute
    // does not affect its place.
    for (size_t i = 0; i < summaries.size(); ++i) {
        const ConversationSummary &s = summaries[i];
        (s.pinRank ? pinned : s.isMuted() ? muted : others).push_back(i);
    }
    std::stable_sort(pinned.begin(), pinned.end(), [&](size_t a, size_t b) {
        const ConversationSummary &sa = summaries[a];
        const ConversationSummary &sb = summaries[b];
        // Dereferencing is valid because an index gets into `pinned` only when its pinRank is set.
        // Ids settle equal ranks.
        const int r = codeUnits(*sa.pinRank, *sb.pinRank);
        return r != 0 ? r < 0 : codeUnits(sa.id(), sb.id()) < 0;
    });
    // Pins need no names, so the collation is not looked up unless a named group has at least two
    // entries to compare.
    if (others.size() > 1 || muted.size() > 1) {
        Collation &collation = collationFor(languageCode);
        sortGroup(others, summaries, collation, sort, nameOf);
        sortGroup(muted, summaries, collation, sort, nameOf);
    }
    std::vector<ConversationSummary> out;
    out.reserve(summaries.size());
    // Each index sits in exactly one of the three groups, so each summary is moved out once.
    for (const auto *group : {&pinned, &others, &muted}) {
        for (size_t i : *group) out.push_back(std::move(summaries[i]));
    }
    return out;
}

std::vector<Conversation> orderChannelsByName(std::vector<Conversation> conversations, const QString &languageCode) {
    if (conversations.size() < 2) return conversations;
    Collation &collation = collationFor(languageCode);
    std::vector<Named> named;
    named.reserve(conversations.size());
    for (size_t i = 0; i < conversations.size(); ++i) {
        QString name = conversations[i].name.value_or(QString());
        QString key = collation.keyOf(name);
        named.push_back(Named{std::move(name), std::move(key), i});
    }
    // The comparator reads ids from `conversations`, so the items must stay in place until this
    // sort ends; applyOrder moves them afterwards.
    std::stable_sort(named.begin(), named.end(), [&](const Named &a, const Named &b) {
        return compareNamed(a, b, conversations[a.index].id, conversations[b.index].id) < 0;
    });
    applyOrder(conversations, named);
    return conversations;
}

ConversationListData orderConversationList(ConversationListData data, const ConversationListOrder &order,
                                           const QString &languageCode, const NameOf &dmName) {
    ConversationListData out;
    // No name function is passed for channels, which sort by their own name; direct conversations
    // sort by what `dmName` returns. The joinable and archived lists go by name alone.
    out.channels = orderSection(std::move(data.channels), languageCode, order.channels);
    out.dms = orderSection(std::move(data.dms), languageCode, order.dms, dmName);
    out.joinable = orderChannelsByName(std::move(data.joinable), languageCode);
    out.archived = orderChannelsByName(std::move(data.archived), languageCode);
    return out;
}

QString pinRankAtEnd(const std::vector<ConversationSummary> &summaries) {
    // Stays empty when nothing is pinned, and rankBetween is then asked for a rank with both ends
    // open.
    std::optional<QString> greatest;
    for (const auto &s : summaries) {
        if (s.pinRank && (!greatest || codeUnits(*s.pinRank, *greatest) > 0)) greatest = s.pinRank;
    }
    return work::rankBetween(greatest, std::nullopt);
}

PinWrites pinMoveWrites(const std::vector<ConversationSummary> &pins, const QString &conversationId, int target) {
    const auto from = std::find_if(pins.begin(), pins.end(), [&](const auto &s) { return s.id() == conversationId; });
    if (from == pins.end()) return {};
    const int fromIndex = int(from - pins.begin());
    std::vector<ConversationSummary> others;
    for (const auto &s : pins) {
        if (s.id() != conversationId) others.push_back(s);
    }
    // `target` counts places among the pins without the moved one. For pins A, B, C, moving A to 2
    // leaves B, C and puts A after C; a target of 9 is clamped to the same 2. The result is also
    // A's final index, which is why it can be compared with fromIndex.
    const int to = std::clamp(target, 0, int(others.size()));
    if (to == fromIndex) return {};
    const std::optional<QString> before = to > 0 ? others[to - 1].pinRank : std::nullopt;
    const std::optional<QString> after = to < int(others.size()) ? others[to].pinRank : std::nullopt;
    // One write is enough while the neighbours' ranks are in strict order or one side is open. Two
    // equal ranks leave nothing between them, so that case goes straight to renumbering.
    if (!before || !after || codeUnits(*before, *after) < 0) {
        try {
            return {{conversationId, work::rankBetween(before, after)}};
        } catch (const work::RankException &) {
            // No room between the neighbours: renumber below.
        }
    }
    others.insert(others.begin() + to, *from);
    // Fresh ranks are made for the whole row of pins in its new order, but a pin that already has
    // its new rank gets no write.
    const QStringList ranks = work::ranksBetween(std::nullopt, std::nullopt, qsizetype(others.size()));
    PinWrites writes;
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i].pinRank != ranks[qsizetype(i)]) writes.emplace_back(others[i].id(), ranks[qsizetype(i)]);
    }
    return writes;
}

}  // namespace vantery::conversations
