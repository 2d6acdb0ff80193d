/*
 * Drives the sheet against a local database and an outbox whose actions wait for a signal, so the
 * tests can look at the state while an action is still running. Refused changes are inserted as
 * failed rows, the sheet is opened on a host widget, and the event loop is run until the expected
 * state appears. One test follows three entries from grouping through retry to discard and
 * closing; the other checks that a list empty from the start leaves the sheet open.
 */
#include "vantery/features/work/presentation/work_not_sent_sheet.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "tests/support/task_helpers.h"
#include "vantery/core/clock/next_signal.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/local_db/open/open_database.h"
#include "vantery/core/local_db/schema/org_database.h"
#include "vantery/core/outbox/outbox_providers.h"
#include "vantery/core/outbox/outbox_views.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/features/orgs/application/org_state.h"
#include "vantery/features/work/application/work_not_sent.h"
#include "vantery/features/work/application/work_providers.h"
#include "vantery/l10n/l10n_scope.h"

namespace vantery::work {
namespace {

// A queue whose retry and discard finish only when the test lets them; a discard deletes the
// entry the way the real queue does.
class HeldOutbox final : public QObject, public outbox::Outbox {
    Q_OBJECT
public:
    // Shares the test's database, because a discard has to delete the row that the list is
    // reading.
    explicit HeldOutbox(std::shared_ptr<local_db::OrgDatabase> db) : _db(std::move(db)) {}
    QCoro::Task<qint64> enqueue(outbox::OutboxOp, QString, QString, Json, std::optional<Json>,
                                std::optional<QString>, std::optional<qint64>, local_db::Transaction *) override {
        co_return 0;
    }
    // Records the seq before it suspends, so a test can check the call right after the click. One
    // release resumes every call that is waiting, and a release sent before the call has no effect
    // on it.
    QCoro::Task<void> retry(qint64 seq) override {
        retried.push_back(seq);
        co_await nextSignal(this, &HeldOutbox::release);
    }
    QCoro::Task<void> discard(qint64 seq, local_db::Transaction *) override {
        discarded.push_back(seq);
        co_await nextSignal(this, &HeldOutbox::release);
        // The row goes only after the release. Its removal is what makes the list drop the line,
        // just as the retry above, which leaves the row in place, keeps it.
        auto deleting = _db->customStatement(QStringLiteral("DELETE FROM outbox WHERE seq = %1").arg(seq));
        co_await std::move(deleting);
    }
    outbox::OutboxSummary summary() const override { return {}; }
    std::vector<qint64> retried, discarded;

Q_SIGNALS:
    void release();

private:
    std::shared_ptr<local_db::OrgDatabase> _db;
};

// Members are destroyed in reverse order: the container goes first, then the queue and the
// database, and the temporary directory last, once nothing uses the file in it.
class WorkNotSentSheetTest : public ::testing::Test {
protected:
    // Opens the database before anything can read it, then points the providers at the test's own
    // objects. The item repository is replaced by one without items, which is why the groups below
    // have no header.
    WorkNotSentSheetTest() {
        test::await(db->ensureOpen());
        // Local copies of the shared pointers for the lambdas, which then own what they return and
        // do not depend on the fixture.
        auto database = db;
        auto queue = held;
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            currentOrgIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("org-1"))),
            local_db::orgDbProvider.overrideWith([database](Ref &, const QString &) { return database; }),
            outbox::outboxProvider.overrideWith(
                [queue](Ref &, const QString &) { return std::static_pointer_cast<outbox::Outbox>(queue); }),
            workItemRepositoryProvider.overrideWithValue(
                std::shared_ptr<WorkItemRepository>(std::make_shared<NoWorkItemsRepository>())),
        });
    }
    ~WorkNotSentSheetTest() override {
        // Nothing the test started may still run against the container.
        Q_EMIT held->release();
        test::drainEvents();
    }
    // Adds a row in the failed state; the tests count on seq numbers 1, 2, 3 in the order of
    // insertion. The values are placed straight into the SQL text, so they must not contain a
    // single quote. The four-argument arg() fills all places in one pass, so a percent sign with a
    // digit inside a payload is not replaced again.
    void insert(const char *op, const char *id, const char *payload, const char *code) {
        test::await(db->customStatement(
            QStringLiteral("INSERT INTO outbox (op, entity_table, entity_id, payload, state, error_code, created_at) "
                           "VALUES ('%1', 'work_items', '%2', '%3', 'failed', '%4', 1)")
                .arg(QLatin1String(op), QLatin1String(id), QLatin1String(payload), QLatin1String(code))));
    }
    // The caller owns the returned widget. Language and theme are installed on it before the sheet
    // is created, as the sheet looks them up from its parent. At 900 by 700 the sheet is 640 wide
    // and at most 560 high.
    QWidget *host(bool dark) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        auto *w = new QWidget;
        L10nScope::install(w, ResolvedLocale{});
        AppTheme::applyTo(w, dark ? AppTheme::dark() : AppTheme::light());
        w->resize(900, 700);
        w->show();
        return w;
    }
    // Gives an empty string when no such label exists, so a missing label fails the comparison
    // instead of crashing the test.
    static QString textOf(QWidget *root, const QString &key) {
        auto *label = root->findChild<QLabel *>(key);
        return label ? label->text() : QString();
    }

    QTemporaryDir dir;
    std::shared_ptr<local_db::OrgDatabase> db = std::make_shared<local_db::OrgDatabase>(
        local_db::openEncryptedExecutor(dir.filePath(QStringLiteral("org.db")), QByteArray(32, '\x24')),
        QStringLiteral("me"));
    std::shared_ptr<HeldOutbox> held = std::make_shared<HeldOutbox>(db);
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(WorkNotSentSheetTest, GroupsByItemRetriesOnceAndClosesWithItsLastEntry) {
    insert("patchWorkItem", "w1", R"({"title":"x","priority":"high"})", "work_admins_only");  // 1
    insert("patchWorkItem", "w2", R"({"status_id":"s-done"})", "forbidden");                   // 2
    insert("setWorkItemWatch", "w1", R"({"watching":false})", "unexpected");                   // 3
    std::unique_ptr<QWidget> screen(host(false));
    WorkNotSentSheet *sheet = showWorkNotSentSheet(screen.get(), *container);
    // The sheet deletes itself on closing, so its end can only be observed through a guarded
    // pointer.
    QPointer<WorkNotSentSheet> alive(sheet);
    // Entry 3 was inserted last, so its line shows that the whole list has been read.
    test::processUntil([&] { return sheet->list()->line(3) != nullptr; });
    test::drainEvents();

    // Two groups in the order of their oldest entry; w1's two lines in seq order.
    QWidget *w1 = sheet->findChild<QWidget *>(QStringLiteral("work-not-sent-item-w1"));
    QWidget *w2 = sheet->findChild<QWidget *>(QStringLiteral("work-not-sent-item-w2"));
    ASSERT_TRUE(w1 && w2);
    EXPECT_LT(w1->y(), w2->y());
    QWidget *first = sheet->list()->line(1);
    QWidget *third = sheet->list()->line(3);
    EXPECT_EQ(first->parentWidget(), w1);
    EXPECT_EQ(third->parentWidget(), w1);
    EXPECT_LT(first->y(), third->y());
    EXPECT_EQ(textOf(sheet, QStringLiteral("work-not-sent-what-1")), QStringLiteral("Your change to Title and Priority wasn't sent."));
    EXPECT_EQ(textOf(sheet, QStringLiteral("work-not-sent-reason-1")), QStringLiteral("Only project admins can do this."));
    EXPECT_EQ(textOf(sheet, QStringLiteral("work-not-sent-reason-2")),
              QStringLiteral("You're not allowed to make this change."));
    EXPECT_EQ(textOf(sheet, QStringLiteral("work-not-sent-reason-3")), QStringLiteral("The server didn't accept this change."));
    // No header for an item the device does not hold.
    EXPECT_EQ(sheet->findChild<QWidget *>(QStringLiteral("work-not-sent-open-w1")), nullptr);

    // Saves a picture of the sheet in each theme. Only the saving is checked; the pictures are not
    // compared with anything.
    for (const bool dark : {false, true}) {
        AppTheme::applyToApplication(dark ? AppTheme::dark() : AppTheme::light());
        AppTheme::applyTo(sheet, dark ? AppTheme::dark() : AppTheme::light());
        const QString dirPath = QCoreApplication::applicationDirPath() + QStringLiteral("/gallery");
        QDir().mkpath(dirPath);
        test::drainEvents();
        ASSERT_TRUE(sheet->grab().save(
            dirPath + QStringLiteral("/work_not_sent_sheet_%1.png").arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }

    // Retry pressed twice while the first runs: one retry, both buttons off meanwhile.
    auto *retry = sheet->findChild<QPushButton *>(QStringLiteral("work-not-sent-retry-1"));
    retry->click();
    // The first click has already turned the button off, and click() on a disabled button does
    // nothing.
    retry->click();
    EXPECT_EQ(held->retried, (std::vector<qint64>{1}));
    EXPECT_FALSE(sheet->findChild<QPushButton *>(QStringLiteral("work-not-sent-discard-1"))->isEnabled());
    Q_EMIT held->release();
    test::processUntil([&] { return retry->isEnabled(); });
    // Checked again after the first retry has ended, in case the second click had merely been
    // queued.
    EXPECT_EQ(held->retried, (std::vector<qint64>{1}));

    // Discarding every entry: the sheet closes with the last one.
    for (qint64 seq : {1, 2, 3}) {
        // The discard is already waiting when click() returns, so the release on the next line
        // reaches it.
        sheet->findChild<QPushButton *>(QStringLiteral("work-not-sent-discard-%1").arg(seq))->click();
        Q_EMIT held->release();
        // The guarded pointer is tested first: after the last discard the sheet may already be
        // deleted, and asking it for a line would then be invalid.
        test::processUntil([&] { return !alive || !sheet->list()->line(seq); });
        if (seq < 3) {
            EXPECT_TRUE(alive && sheet->isVisible());
        }
    }
    // Closing only schedules the deletion, so the event loop has to run before the pointer becomes
    // null.
    test::processUntil([&] { return !alive; });
    EXPECT_FALSE(alive);
    EXPECT_EQ(held->discarded, (std::vector<qint64>{1, 2, 3}));
}

// The sheet closes on the step from some entries to none, and a list that loads empty never takes
// that step.
TEST_F(WorkNotSentSheetTest, ASheetOpenedOnAnEmptyListStaysOpen) {
    std::unique_ptr<QWidget> screen(host(false));
    QPointer<WorkNotSentSheet> sheet(showWorkNotSentSheet(screen.get(), *container));
    test::drainEvents();
    // Read once and checked: read again at every look, the list never reported itself loaded
    // (the reads kept the database busy) and the unchecked wait ran to its 30 s cap.
    const auto list = container->read(workNotSentProvider);
    ASSERT_TRUE(test::processUntil([&] { return list->loaded(); }));
    // Loading may have queued further events; running them gives a wrong close the chance to show
    // before the checks.
    test::drainEvents();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
}

}  // namespace
}  // namespace vantery::work

#include "work_not_sent_sheet_test.moc"
