#include "vantery/features/conversations/domain/list_order.h"

#include <QtCore/QCollator>
#include <QtCore/QHash>
#include <QtCore/QLocale>
#include <algorithm>

#include "vantery/core/models/work/work_rank.h"

namespace vantery::conversations {

namespace {
// Opening a collator is costly: one per language, kept for the thread's life.
const QCollator &collatorFor(const QString &languageCode) {
    thread_local QHash<QString, QCollator> collators;
    auto it = collators.find(languageCode);
    if (it == collators.end()) {
        QCollator collator(languageCode.isEmpty() ? QLocale(QLocale::English) : QLocale(languageCode));
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        it = collators.insert(languageCode, collator);
    }
    return *it;
}

int codeUnits(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseSensitive); }

// Compares two names by collation, then by the ties rule, then by id.
struct NameKeys {
    QHash<QString, QString> names;
    QHash<QString, QCollatorSortKey> keys;
    int compare(const QString &idA, const QString &idB) const {
        const int byKey = keys.find(idA).value().compare(keys.find(idB).value());
        if (byKey != 0) return byKey;
        const int ties = compareCollatedTies(names.value(idA), names.value(idB));
        if (ties != 0) return ties;
        return codeUnits(idA, idB);
    }
};
}  // namespace

int compareCollatedTies(const QString &a, const QString &b) {
    const int lower = codeUnits(a.toLower(), b.toLower());
    return lower != 0 ? lower : codeUnits(a, b);
}

std::vector<ConversationSummary> orderSection(const std::vector<ConversationSummary> &summaries,
                                              const QString &languageCode, ConversationSort sort,
                                              const NameOf &nameOf) {
    std::vector<ConversationSummary> pinned, others, muted;
    for (const auto &s : summaries) {
        if (s.pinRank) {
            pinned.push_back(s);
        } else if (s.isMuted()) {
            muted.push_back(s);
        } else {
            others.push_back(s);
        }
    }
    std::stable_sort(pinned.begin(), pinned.end(), [](const auto &a, const auto &b) {
        const int r = codeUnits(*a.pinRank, *b.pinRank);
        return r != 0 ? r < 0 : codeUnits(a.id(), b.id()) < 0;
    });
    if (!others.empty() || !muted.empty()) {
        // Names and keys once per conversation, not once per comparison.
        const QCollator &collator = collatorFor(languageCode);
        NameKeys keys;
        for (const auto *group : {&others, &muted}) {
            for (const auto &s : *group) {
                const QString name = nameOf ? nameOf(s) : s.conversation.name.value_or(QString());
                keys.names.insert(s.id(), name);
                keys.keys.insert(s.id(), collator.sortKey(name));
            }
        }
        auto less = [&](const ConversationSummary &a, const ConversationSummary &b) {
            if (sort == ConversationSort::recent) {
                const qint64 ta = a.activityAt(), tb = b.activityAt();
                if (ta != tb) return ta > tb;
            }
            return keys.compare(a.id(), b.id()) < 0;
        };
        std::stable_sort(others.begin(), others.end(), less);
        std::stable_sort(muted.begin(), muted.end(), less);
    }
    std::vector<ConversationSummary> out;
    out.reserve(summaries.size());
    for (auto *group : {&pinned, &others, &muted}) {
        std::move(group->begin(), group->end(), std::back_inserter(out));
    }
    return out;
}

std::vector<Conversation> orderChannelsByName(const std::vector<Conversation> &conversations,
                                              const QString &languageCode) {
    std::vector<Conversation> out = conversations;
    if (out.size() < 2) return out;
    const QCollator &collator = collatorFor(languageCode);
    NameKeys keys;
    for (const auto &c : out) {
        const QString name = c.name.value_or(QString());
        keys.names.insert(c.id, name);
        keys.keys.insert(c.id, collator.sortKey(name));
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](const Conversation &a, const Conversation &b) { return keys.compare(a.id, b.id) < 0; });
    return out;
}

ConversationListData orderConversationList(const ConversationListData &data, const ConversationListOrder &order,
                                           const QString &languageCode, const NameOf &dmName) {
    ConversationListData out;
    out.channels = orderSection(data.channels, languageCode, order.channels);
    out.dms = orderSection(data.dms, languageCode, order.dms, dmName);
    out.joinable = orderChannelsByName(data.joinable, languageCode);
    out.archived = orderChannelsByName(data.archived, languageCode);
    return out;
}

QString pinRankAtEnd(const std::vector<ConversationSummary> &summaries) {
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
    const int to = std::clamp(target, 0, int(others.size()));
    if (to == fromIndex) return {};
    const std::optional<QString> before = to > 0 ? others[to - 1].pinRank : std::nullopt;
    const std::optional<QString> after = to < int(others.size()) ? others[to].pinRank : std::nullopt;
    if (!before || !after || codeUnits(*before, *after) < 0) {
        try {
            return {{conversationId, work::rankBetween(before, after)}};
        } catch (const work::RankException &) {
            // No room between the neighbours: renumber below.
        }
    }
    others.insert(others.begin() + to, *from);
    const QStringList ranks = work::ranksBetween(std::nullopt, std::nullopt, qsizetype(others.size()));
    PinWrites writes;
    for (size_t i = 0; i < others.size(); ++i) {
        if (others[i].pinRank != ranks[qsizetype(i)]) writes.emplace_back(others[i].id(), ranks[qsizetype(i)]);
    }
    return writes;
}

}  // namespace vantery::conversations
