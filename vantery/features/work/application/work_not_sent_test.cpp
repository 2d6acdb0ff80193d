/*
 * Tests refused work changes on two levels. The sentences and the list comparison are checked as
 * plain functions over entries built by hand. The controller and actions run inside a provider
 * container, over a real encrypted outbox table and a fake queue. Rows go in by SQL and come back
 * through the watch, while the fake only records the seqs it is handed. As it never touches the
 * table, the list changes through the test's own SQL alone.
 */
#include "vantery/features/work/application/work_not_sent.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include "tests/support/task_helpers.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/l10n/app_formats.h"
#include "vantery/l10n/app_localizations_lookup.h"

namespace vantery::work {
namespace {

using outbox::OutboxEntry;
using outbox::OutboxOp;

// The locale is fixed because the expected texts, and the "and" that joins field names, are
// English.
AppFormats english() {
    const Locale locale = Locale::fromTag(QStringLiteral("en-US"));
    return AppFormats(lookupAppLocalizations(locale), locale);
}

// Leaves seq at its default, so a test that compares or sends entries must set it. The payload and
// base must be valid JSON text.
OutboxEntry entryOf(OutboxOp op, const char *payload, const char *base = nullptr,
                    std::optional<QString> code = std::nullopt) {
    OutboxEntry e;
    e.op = op;
    e.entityTable = QStringLiteral("work_items");
    e.entityId = QStringLiteral("w1");
    e.payload = Json::parse(payload);
    // A null pointer leaves the base unset, which is the case of an entry with nothing to compare
    // against.
    if (base) e.base = Json::parse(base);
    e.errorCode = std::move(code);
    return e;
}

// Size stands before Team here, yet one case below expects "Team and Size": custom names follow
// the key order of the payload, not that of the config.
ProjectConfig configWithFields() {
    ProjectConfig config;
    for (const auto &[id, name] : {std::pair{"f-size", "Size"}, std::pair{"f-team", "Team"}}) {
        CustomFieldDef field;
        field.id = QString::fromLatin1(id);
        field.name = QString::fromLatin1(name);
        config.fields.append(field);
    }
    return config;
}

TEST(WorkNotSentTexts, WhatWasNotSent) {
    const AppFormats en = english();
    const ProjectConfig config = configWithFields();
    // A null `base` means an entry without one, and `withConfig` false passes a null config. The
    // first case lists priority before title but expects "Title and Priority", which shows that
    // common fields follow the fixed table. In the mixed custom case f-size goes from "3" to 3 and
    // counts as unchanged, f-gone is not in the config, and only Team is left.
    struct Case {
        OutboxOp op;
        const char *payload;
        const char *base;
        bool withConfig;
        const char *text;
    } cases[] = {
        {OutboxOp::patchWorkItem, R"({"priority":"high","title":"x"})", nullptr, true,
         "Your change to Title and Priority wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"status_id":null})", nullptr, false, "Your change to Status wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"start_date":"2026-01-01","fix_release_id":"r"})", nullptr, false,
         "Your change to Start date and Fix version wasn't sent."},
        // Custom values: only those whose text differs from the base, payload's keys first, then
        // the base's; unknown fields are left out.
        {OutboxOp::patchWorkItem, R"({"custom":{"f-team":"b","f-size":3,"f-gone":1}})",
         R"({"custom":{"f-size":"3","f-team":"a"}})", true, "Your change to Team wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"custom":{"f-team":"a"}})", R"({"custom":{"f-team":"a","f-size":2}})", true,
         "Your change to Size wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"custom":{"f-team":"a","f-size":1}})", R"({"custom":[]})", true,
         "Your change to Team and Size wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"custom":{"f-team":"b"}})", R"({"custom":{"f-team":"a"}})", false,
         "Your change wasn't sent."},
        {OutboxOp::patchWorkItem, R"({"rank":"a0"})", nullptr, true, "Your change wasn't sent."},
        {OutboxOp::createWorkItem, R"({"title":"x"})", nullptr, true, "This new item wasn't sent."},
        {OutboxOp::saveWorkItemDescription, R"({"description":"x"})", nullptr, true,
         "Your edit of the description wasn't sent."},
        {OutboxOp::setWorkItemWatch, R"({"watching":false})", nullptr, true, "Unwatching this item wasn't saved."},
        {OutboxOp::setWorkItemWatch, R"({"watching":true})", nullptr, true, "Watching this item wasn't saved."},
        {OutboxOp::setWorkItemWatch, R"({})", nullptr, true, "Watching this item wasn't saved."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(workNotSentWhat(en, entryOf(c.op, c.payload, c.base), c.withConfig ? &config : nullptr),
                  QString::fromUtf8(c.text))
            << c.payload;
    }
}

TEST(WorkNotSentTexts, WhyItWasRefused) {
    const AppLocalizations &l = english().l10n();
    const ProjectConfig config = configWithFields();
    // The transition code carries its fields after the colon: assignee is a common field, while
    // cf:f-size gets its name "Size" from the config. The last three cases show that an unlisted
    // code, an unknown code with the work_ prefix and no code at all share one sentence.
    const std::pair<std::optional<QString>, const char *> cases[] = {
        {QStringLiteral("work_admins_only"), "Only project admins can do this."},
        {QStringLiteral("work_guest_field"), "Guests can't change this field."},
        {QStringLiteral("work_transition_requires:assignee,cf:f-size"),
         "To move to this status, fill in: Assignee and Size."},
        {QStringLiteral("forbidden"), "You're not allowed to make this change."},
        {QStringLiteral("conflict"), "Another item already uses this one's ID. Discard it and create it again."},
        {QStringLiteral("not_found"), "That item doesn't exist, or you can't see it."},
        {QStringLiteral("invalid"), "That value can't be saved."},
        {QStringLiteral("too_large"), "The server didn't accept this change."},
        {QStringLiteral("work_no_such_code"), "The server didn't accept this change."},
        {std::nullopt, "The server didn't accept this change."},
    };
    for (const auto &[code, text] : cases) {
        EXPECT_EQ(workNotSentReason(l, code, &config), QString::fromUtf8(text)) << code.value_or("none").toStdString();
    }
}

// Stands in for the queue and notes which seq came by which call. Retries and discards go to
// separate lists, so mixing up the two would show.
class FakeOutbox final : public outbox::Outbox {
public:
    QCoro::Task<qint64> enqueue(OutboxOp, QString, QString, Json, std::optional<Json>, std::optional<QString>,
                                std::optional<qint64>, local_db::Transaction *) override {
        // The tests here do not enqueue through the fake, so the seq it returns carries no
        // meaning.
        co_return 0;
    }
    QCoro::Task<void> retry(qint64 seq) override {
        retried.push_back(seq);
        co_return;
    }
    QCoro::Task<void> discard(qint64 seq, local_db::Transaction *) override {
        discarded.push_back(seq);
        co_return;
    }
    outbox::OutboxSummary summary() const override { return {}; }
    std::vector<qint64> retried, discarded;
};

class WorkNotSentWatchTest : public ::testing::Test {
protected:
    WorkNotSentWatchTest() { test::await(db->ensureOpen()); }
    // Passing no organisation id gives the signed-out-of-any-organisation case. The database and
    // queue overrides ignore the id they are asked for, so the same two objects serve whichever
    // organisation is set.
    std::vector<ProviderOverride> overrides(std::optional<QString> orgId) {
        auto database = db;
        auto queue = fake;
        return {
            currentOrgIdProvider.overrideWithValue(orgId),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            outbox::outboxProvider.overrideWith(
                [queue](Ref &, const QString &) { return std::static_pointer_cast<outbox::Outbox>(queue); }),
        };
    }
    void exec(const QString &sql) { test::await(db->customStatement(sql)); }
    // The seq is not given but assigned by the table, so the order of calls decides it. A null
    // `code` is written as SQL NULL without quotes, which is different from an empty text.
    void insert(const char *op, const char *table, const char *id, const char *state, const char *code) {
        exec(QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, state, error_code, created_at) "
                            "VALUES ('%1', '%2', '%3', '{\"title\":\"x\"}', '%4', %5, 1)")
                 .arg(QLatin1String(op), QLatin1String(table), QLatin1String(id), QLatin1String(state),
                      code ? QStringLiteral("'%1'").arg(QLatin1String(code)) : QStringLiteral("NULL")));
    }
    // Reduces entries to their seqs, so one comparison checks both which rows are listed and their
    // order.
    static std::vector<qint64> seqs(const WorkNotSentEntries &entries) {
        std::vector<qint64> out;
        for (const OutboxEntry &e : entries) out.push_back(e.seq);
        return out;
    }

    // Must stay above db, whose initialiser takes its file path from this directory.
    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x42')),
        QStringLiteral("me"));
    std::shared_ptr<FakeOutbox> fake = std::make_shared<FakeOutbox>();
};

TEST_F(WorkNotSentWatchTest, ListsFailedWorkEntriesAndMovesOnOnlyForSeqOrCode) {
    // The number behind each insert is the seq that row gets in the fresh table; the expectations
    // below rely on it, so a new row belongs at the end.
    insert("patchWorkItem", "work_items", "w1", "failed", "work_admins_only");      // 1
    insert("patchWorkItem", "work_items", "w2", "queued", nullptr);                 // 2: not failed
    insert("sendMessage", "messages", "m1", "failed", "forbidden");                 // 3: another table
    insert("patchWorkItem", "cards", "c1", "failed", "forbidden");                  // 4: another table
    // Failed without an error code: the state alone decides, so this row is expected in the list.
    insert("setWorkItemWatch", "work_items", "w2", "failed", nullptr);              // 5
    insert("patchWorkItem", "work_items", "w1", "failed", "forbidden");             // 6
    insert("noSuchOperation", "work_items", "w3", "failed", "forbidden");           // 7: unknown op
    insert("savePage", "work_items", "w3", "failed", "forbidden");                  // 8: not one of the four

    ProviderContainer container(overrides(QStringLiteral("org-1")));
    auto list = container.read(workNotSentProvider);
    test::processUntil([&] { return list->loaded(); });
    EXPECT_EQ(seqs(list->state()), (std::vector<qint64>{1, 5, 6}));
    // w1 has two refused changes but appears once, and w2 is here for entry 5, not for its queued
    // entry 2.
    EXPECT_EQ(list->itemIds(), (QSet<QString>{QStringLiteral("w1"), QStringLiteral("w2")}));
    EXPECT_EQ(seqs(list->entriesOf(QStringLiteral("w1"))), (std::vector<qint64>{1, 6}));

    int changes = 0;
    // Connected after the first load, so that the load itself is not counted.
    QObject::connect(list.get(), &ControllerBase::changed, [&changes] { ++changes; });
    // Attempts and payload alone: the same list.
    exec(QStringLiteral("UPDATE outbox SET attempts = attempts + 3, payload = '{\"title\":\"y\"}' WHERE seq = 1"));
    // A change the watch must see, as a fence: the error code of another entry.
    exec(QStringLiteral("UPDATE outbox SET error_code = 'invalid' WHERE seq = 5"));
    test::processUntil([&] { return changes > 0; });
    // Exactly one signal: had the update of attempts and payload been published by itself, there
    // could be two.
    EXPECT_EQ(changes, 1);
    // Position 1 is seq 5, as the list still holds 1, 5 and 6.
    EXPECT_EQ(list->state()[1].errorCode, QStringLiteral("invalid"));
    // Puts the row back to queued, so it stops matching the query and the list must shrink to two.
    exec(QStringLiteral("UPDATE outbox SET state = 'queued', error_code = NULL WHERE seq = 6"));
    test::processUntil([&] { return list->state().size() == 2; });
    EXPECT_EQ(seqs(list->state()), (std::vector<qint64>{1, 5}));
}

TEST_F(WorkNotSentWatchTest, ActionsGoToTheCurrentOrganisationsQueueAndDoNothingWithoutOne) {
    {
        ProviderContainer none(overrides(std::nullopt));
        // No waiting is needed, because a controller without a database is loaded when it is
        // constructed.
        EXPECT_TRUE(none.read(workNotSentProvider)->loaded());
        EXPECT_TRUE(none.read(workNotSentProvider)->state().empty());
        auto actions = none.read(workNotSentActionsProvider);
        // An empty payload will do, since the actions pass on nothing but the seq.
        OutboxEntry e = entryOf(OutboxOp::patchWorkItem, "{}");
        e.seq = 4;
        test::await(actions->retry(e));
        test::await(actions->discard(e));
        // Checked before the second container is used, because both containers share this one
        // fake.
        EXPECT_TRUE(fake->retried.empty());
        EXPECT_TRUE(fake->discarded.empty());
    }
    ProviderContainer container(overrides(QStringLiteral("org-1")));
    auto actions = container.read(workNotSentActionsProvider);
    OutboxEntry e = entryOf(OutboxOp::patchWorkItem, "{}");
    e.seq = 7;
    test::await(actions->retry(e));
    // A different seq from the retry, so each list below can only match its own call.
    e.seq = 8;
    test::await(actions->discard(e));
    EXPECT_EQ(fake->retried, (std::vector<qint64>{7}));
    EXPECT_EQ(fake->discarded, (std::vector<qint64>{8}));
}

TEST(WorkNotSentEntries, SameMeansSameSeqsAndCodesInOrder) {
    OutboxEntry a = entryOf(OutboxOp::patchWorkItem, "{}", nullptr, QStringLiteral("forbidden"));
    a.seq = 1;
    // The copy differs from `a` only in attempts and payload, which the comparison ignores.
    OutboxEntry b = a;
    b.attempts = 9;
    b.payload = Json::parse(R"({"title":"z"})");
    EXPECT_TRUE(sameWorkNotSentEntries({a}, {b}));
    // Going from a code to none is a change of reason, even with the same seq.
    b.errorCode = std::nullopt;
    EXPECT_FALSE(sameWorkNotSentEntries({a}, {b}));
    OutboxEntry c = a;
    c.seq = 2;
    // The same two entries in swapped order are not the same list, as positions are compared one
    // by one.
    EXPECT_FALSE(sameWorkNotSentEntries({a, c}, {c, a}));
    EXPECT_FALSE(sameWorkNotSentEntries({a}, {a, c}));
}

}  // namespace
}  // namespace vantery::work
