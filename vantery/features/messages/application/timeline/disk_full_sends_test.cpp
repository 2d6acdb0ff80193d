#include <gtest/gtest.h>

#include "tests/support/fake_time.h"
#include "vantery/core/errors/app_exception.h"
#include "vantery/core/local_db/lifecycle/unstored_writes.h"
#include "vantery/features/messages/application/timeline/disk_full_sends.h"

namespace vantery::messages {
namespace {

using namespace std::chrono_literals;

std::exception_ptr full() {
    return std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("disk_full")));
}
std::exception_ptr refused() {
    return std::make_exception_ptr(AppException(ErrorTextKey::DiskFull, QStringLiteral("forbidden")));
}

// The store answers each try from a script: a failure, or stored when the script has run out.
struct Store {
    QList<std::exception_ptr> answers;
    int tries = 0;
    DiskFullSends::Attempt attempt() {
        return [this]() -> QCoro::Task<void> { return answer(this); };
    }
    static QCoro::Task<void> answer(Store *self) {
        ++self->tries;
        if (!self->answers.isEmpty()) std::rethrow_exception(self->answers.takeFirst());
        co_return;
    }
};

// A send the full disk kept out is tried every few seconds, with no view needed, until it is
// stored; meanwhile its text is held for the quit warning. A discard or another failure ends
// the tries.
TEST(DiskFullSends, TriesUntilStoredWhateverTheViewDoes) {
    struct Case {
        const char *name;
        QList<std::exception_ptr> answers;
        bool dropAfterFirst;
        int tries;      // after 30 s
        bool held;      // the text still held for the quit warning
    };
    const Case cases[] = {
        {"stored on the third try", {full(), full()}, false, 3, false},
        {"discarded by the user", {full(), full(), full()}, true, 1, false},
        {"refused for another reason", {refused()}, false, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto time = std::make_shared<test::FakeTime>();
        auto sends = std::make_shared<DiskFullSends>(time);
        Store store{c.answers};
        const QString id = QStringLiteral("m-") + QString::fromLatin1(c.name);
        sends->keep(id, QStringLiteral("Hello"), store.attempt());
        EXPECT_TRUE(local_db::appUnstoredWrites().texts().contains(QStringLiteral("Hello")));
        EXPECT_EQ(store.tries, 0) << "the first try waits for some space to come";
        time->advance(DiskFullSends::kRetry);
        EXPECT_EQ(store.tries, 1);
        if (c.dropAfterFirst) sends->drop(id);
        time->advance(30s);
        EXPECT_EQ(store.tries, c.tries);
        EXPECT_FALSE(sends->keeps(id));
        EXPECT_EQ(local_db::appUnstoredWrites().texts().contains(QStringLiteral("Hello")), c.held);
        local_db::appUnstoredWrites().release(id);
    }
}

}  // namespace
}  // namespace vantery::messages
