/*
 * Provides test doubles for the two sources an item preview reads: a repository and a reference
 * lookup. The forwarding base passes calls on to a replaceable target, so a fake has to write only
 * the methods it cares about. The key fake answers from the keys it is given and the lookup from
 * the reference asked for, so neither needs stored data. Both keep a plain counter that a test can
 * read afterwards.
 */
#pragma once

// Stand-ins for the preview's tests and measurements: a repository that finds every key asked
// on the device, and a lookup that reads every held reference as a live item.

#include "vantery/features/work/application/work_ref_lookup.h"
#include "vantery/features/work/data/local_work_item_repository.h"
#include "vantery/features/work/data/work_watch.h"

namespace vantery::work {

// Every call goes to `target`, the repository of no organisation unless a fake sets another;
// fakes override what they need.
class ForwardingItemRepository : public WorkItemRepository {
public:
    NoWorkItemsRepository none;
    // Not owned: whoever sets another repository must keep it alive for as long as calls can
    // arrive. It must not point back at this object, as each call would then forward to itself
    // without end.
    WorkItemRepository *target = &none;
    // Writes one override that calls the same method on `target`. The parameters and arguments
    // come in their own parentheses because the preprocessor would otherwise split them at their
    // commas, and a trailing const travels with the parameters. The return type has no such
    // protection, so it can't contain a comma outside parentheses. `override` turns a signature
    // that differs from the base into a compile error.
    #define FORWARD(ret, name, params, args) \
    ret name params override { return target->name args; }
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchItems, (const QString &a, const WorkFilter &b) const, (a, b))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchBoardItems, (const QString &a, const WorkFilter &b, WorkTime c) const, (a, b, c))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchSectionPage,
            (const QString &a, const WorkFilter &b, const WorkSection &c, const std::optional<WorkPageAfter> &d, int e) const,
            (a, b, c, d, e))
    FORWARD(std::unique_ptr<WorkRowWatch<WorkSectionTotals>>, watchSectionTotals,
            (const QString &a, const WorkFilter &b, const WorkSection &c) const, (a, b, c))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchItemsByIds, (const QStringList &a, bool b) const, (a, b))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchItemsBySourceMessage, () const, ())
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchChildren, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchMyWork, (const QString &a, const QString &b) const, (a, b))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchReportedBy, (const QString &a, const QString &b) const, (a, b))
    FORWARD(std::unique_ptr<WorkItemsWatch>, watchWatchedBy, (const QString &a, const QString &b) const, (a, b))
    FORWARD(std::unique_ptr<WorkTablesWatch<WorkItemPresence>>, watchPresence, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkTablesWatch<WorkActivityMap>>, watchActivity, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkRowsWatch<WorkLink>>, watchLinks, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkRowsWatch<WorkItemPage>>, watchDocs, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkRowWatch<WorkDescriptionDraft>>, watchDraft, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkTablesWatch<QList<WorkRef>>>, watchLinkedItemsByPage, (const QString &a) const, (a))
    FORWARD(QCoro::Task<QString>, create, (WorkItemDraft a), (std::move(a)))
    FORWARD(QCoro::Task<void>, setWatching, (QString a, bool b), (a, b))
    FORWARD(QCoro::Task<void>, saveDescription, (QString a, QString b, qint64 c), (a, b, c))
    FORWARD(QCoro::Task<void>, discardDraft, (QString a), (a))
    FORWARD(QCoro::Task<void>, keepRefusedDraft, (QString a, QString b, qint64 c, QString d), (a, b, c, d))
    FORWARD(QCoro::Task<void>, rerank, (QString a, QString b), (a, b))
    FORWARD(QCoro::Task<WorkRerankResult>, rerankMany, (QList<RankedItem> a), (a))
    FORWARD(QCoro::Task<void>, move, (QString a, QString b, QString c, QString d), (a, b, c, d))
    FORWARD(QCoro::Task<void>, changeType, (QString a, QString b, QString c), (a, b, c))
    FORWARD(QCoro::Task<void>, convert, (QString a, std::optional<QString> b, QString c, QString d), (a, b, c, d))
    FORWARD(QCoro::Task<void>, deleteItem, (QString a), (a))
    FORWARD(QCoro::Task<void>, bulkUpdate, (QStringList a, WorkRow b), (a, b))
    FORWARD(QCoro::Task<WorkLink>, link, (QString a, QString b, WorkLinkKind c), (a, b, c))
    FORWARD(QCoro::Task<void>, unlink, (QString a), (a))
    FORWARD(QCoro::Task<void>, linkDoc, (QString a, QString b), (a, b))
    FORWARD(QCoro::Task<void>, unlinkDoc, (QString a, QString b), (a, b))
    FORWARD(QCoro::Task<QList<WorkEvent>>, history, (QString a, std::optional<qint64> b), (a, b))
    FORWARD(QCoro::Task<WorkBacklinks>, backlinks, (QString a), (a))
    FORWARD(QCoro::Task<QStringList>, watchers, (QString a), (a))
    FORWARD(QCoro::Task<WorkQueryPage>, query, (WorkFilter a, std::optional<QString> b, int c, WorkSort d), (a, b, c, d))
    FORWARD(std::unique_ptr<WorkTablesWatch<std::optional<WorkItem>>>, watchItem, (const QString &a) const, (a))
    FORWARD(std::unique_ptr<WorkTablesWatch<WorkKeyResolution>>, watchKeysOnDevice, (const QList<WorkKeyRef> &a) const, (a))
    FORWARD(QCoro::Task<void>, patch, (QString a, WorkRow b), (a, b))
#undef FORWARD
};

// Every key asked is an item on the device.
class KeysRepository final : public ForwardingItemRepository {
public:
    // Size of the latest request, not a running total: asking for 3 keys and then 2 leaves 2. It
    // is mutable because the method that sets it is const.
    mutable int asked = 0;
    // Builds the answer from the keys alone and never asks `target`. Each key gets a reference
    // with its own project key and number, and an id made of "id-" and the key's text, so a test
    // can work out the id to expect. Repeated keys are not merged, and an empty request gives an
    // empty resolution.
    std::unique_ptr<WorkTablesWatch<WorkKeyResolution>> watchKeysOnDevice(const QList<WorkKeyRef> &keys) const override {
        asked = int(keys.size());
        WorkKeyResolution out;
        for (const WorkKeyRef &k : keys) {
            WorkRef ref;
            ref.key = k.projectKey;
            ref.number = k.number;
            ref.id = QStringLiteral("id-") + k.toString();
            out.append({k.toString(), ref});
        }
        return std::make_unique<WorkTablesWatch<WorkKeyResolution>>(out);
    }
};

// Every held reference is a live item.
class LiveLookup final : public WorkRefLookup {
public:
    // The base is given a null pointer, so the fake has nothing behind it and relies on the
    // overrides below.
    LiveLookup() : WorkRefLookup(nullptr) {}
    // Ignores who is holding and replaces the count: one holder with 2 references followed by
    // another with 3 leaves 3, not 5.
    void hold(const void *, const QList<WorkRef> &refs) override { held = int(refs.size()); }
    // Resets the count whichever holder lets go, so it suits tests with one holder at a time.
    void release(const void *) override { held = 0; }
    // Answers any key, even one that was never held, and never returns nullopt. Only the id is
    // filled in, with the key as passed; the other members keep their defaults, so a test
    // shouldn't expect a title or state from here.
    std::optional<WorkRefTarget> target(const QString &key) const override {
        WorkRefTarget t;
        t.ref.id = key;
        return t;
    }
    int held = 0;
};

}  // namespace vantery::work
