/*
 * Splits a message's text into plain and linked segments, and picks the references to show as
 * cards. Only keys that are found in the text and also listed in the references become links;
 * joined together, the segments give back the text.
 */
#include "vantery/core/models/chat/work_refs.h"

#include <QtCore/QHash>
#include <QtCore/QSet>

namespace vantery {

QList<work::WorkRefSegment> segmentWorkRefs(const QString &text, const std::optional<QList<work::WorkRef>> &refs) {
    if (!refs || refs->isEmpty() || text.isEmpty()) {
        return {work::WorkRefSegment{text, std::nullopt}};
    }
    QHash<QString, work::WorkRef> byText;
    for (const work::WorkRef &ref : *refs) {
        const QString key = ref.text();
        // The first reference with a given text wins.
        if (!byText.contains(key)) {
            byText.insert(key, ref);
        }
    }
    QList<work::WorkRefSegment> out;
    qsizetype copied = 0;
    for (const work::WorkKeyMatch &match : work::findWorkKeys(text)) {
        const QString found = text.mid(match.start, match.end - match.start);
        const auto it = byText.constFind(found);
        if (it == byText.constEnd()) {
            // copied stays put, so an unlisted key becomes part of the next plain segment.
            continue;
        }
        if (match.start > copied) {
            out.append(work::WorkRefSegment{text.mid(copied, match.start - copied), std::nullopt});
        }
        out.append(work::WorkRefSegment{found, *it});
        copied = match.end;
    }
    if (copied < text.size() || out.isEmpty()) {
        out.append(work::WorkRefSegment{text.mid(copied), std::nullopt});
    }
    return out;
}

QList<work::WorkRef> workRefCards(const std::optional<QList<work::WorkRef>> &refs) {
    if (!refs) {
        return {};
    }
    QList<work::WorkRef> out;
    QSet<QString> targets;
    for (const work::WorkRef &ref : *refs) {
        const QString target = ref.target();
        if (!targets.contains(target)) {
            targets.insert(target);
            out.append(ref);
        }
    }
    // More than three distinct targets give no cards at all, not the first three; duplicates do
    // not count.
    return out.size() <= 3 ? out : QList<work::WorkRef>{};
}

}  // namespace vantery
