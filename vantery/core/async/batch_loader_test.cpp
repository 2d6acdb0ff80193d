// Keys asked in one turn go out together, in slices started at once; keys in flight are shared.

#include "vantery/core/async/batch_loader.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include "tests/support/task_helpers.h"
#include "vantery/core/async/shared_task.h"

namespace vantery {
namespace {

struct BulkCalls {
    QList<QList<int>> asked;
    int answered = 0;
    OneShotEvent release;
    QList<int> failing;  // a slice holding one of these keys fails
};

QCoro::Task<QHash<int, QString>> answerSlice(std::shared_ptr<BulkCalls> calls, QList<int> keys) {
    calls->asked.append(keys);
    co_await calls->release.wait();
    ++calls->answered;
    for (const int k : keys) {
        if (calls->failing.contains(k)) {
            throw std::runtime_error("slice failed");
        }
    }
    QHash<int, QString> out;
    for (const int k : keys) {
        if (k % 7 != 0) {  // multiples of 7 have no value
            out.insert(k, QString::number(k));
        }
    }
    co_return out;
}

struct Loaded {
    int done = 0;
    int failed = 0;
    QHash<int, std::optional<QString>> values;
};

QCoro::Task<void> loadInto(BatchLoader<int, QString> &loader, int key, std::shared_ptr<Loaded> into) {
    try {
        auto loading = loader.load(key);
        into->values.insert(key, co_await std::move(loading));
    } catch (...) {
        ++into->failed;
    }
    ++into->done;
}

TEST(BatchLoaderTest, KeysOfOneTurnGoOutInSlicesStartedTogether) {
    auto calls = std::make_shared<BulkCalls>();
    calls->failing = {120};
    BatchLoader<int, QString> loader([calls](QList<int> keys) { return answerSlice(calls, std::move(keys)); }, 100);
    auto loaded = std::make_shared<Loaded>();
    std::vector<QCoro::Task<void>> tasks;
    for (int k = 1; k <= 250; ++k) {
        tasks.push_back(loadInto(loader, k, loaded));
    }
    tasks.push_back(loadInto(loader, 5, loaded));  // the same key again: asked once
    EXPECT_TRUE(calls->asked.isEmpty());           // nothing goes out before the turn ends
    test::drainEvents();
    ASSERT_EQ(calls->asked.size(), 3);
    EXPECT_EQ(calls->asked[0].size(), 100);
    EXPECT_EQ(calls->asked[1].size(), 100);
    EXPECT_EQ(calls->asked[2].size(), 50);
    EXPECT_EQ(calls->asked[0].first(), 1);
    EXPECT_EQ(calls->asked[2].last(), 250);
    EXPECT_EQ(calls->answered, 0);  // all three started before any answered

    // A key asked while its call runs shares it.
    tasks.push_back(loadInto(loader, 3, loaded));
    test::drainEvents();
    EXPECT_EQ(calls->asked.size(), 3);

    calls->release.set();
    ASSERT_TRUE(test::processUntil([&] { return loaded->done == 252; }));
    EXPECT_EQ(loaded->failed, 100);  // the slice of 101..200 only
    EXPECT_EQ(loaded->values.value(5), QStringLiteral("5"));
    EXPECT_EQ(loaded->values.value(14), std::nullopt);
    EXPECT_EQ(loaded->values.value(250), QStringLiteral("250"));
    EXPECT_EQ(loader.pending(), 0);

    // A failed key is asked again afresh.
    calls->failing.clear();
    tasks.push_back(loadInto(loader, 120, loaded));
    ASSERT_TRUE(test::processUntil([&] { return loaded->done == 253; }));
    EXPECT_EQ(calls->asked.size(), 4);
    EXPECT_EQ(loaded->values.value(120), QStringLiteral("120"));
}

}  // namespace
}  // namespace vantery
