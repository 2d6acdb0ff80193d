// An awaited dialog wakes its caller once, whichever way it closes: a caller that never wakes
// keeps its screen waiting and its state alive for good.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>

#include "tests/support/task_helpers.h"
#include "vantery/core/widgets/dialog_kit.h"

namespace vantery {
namespace {

// One row of the table below. `close` gets the owning pointer itself, so a row can destroy the
// parent and the dialog with it; `expected` is the code the waiting caller must be given.
struct CloseWay {
    const char *name;
    bool deleteOnClose;
    std::function<void(QDialog *dialog, std::unique_ptr<QWidget> &parent)> close;
    int expected;
};

// Runs up to the await within the call itself and writes through the pointers once resumed, so
// both ints must outlive the wait. Wakes are counted, not flagged, so that more than one would
// show.
QCoro::Task<void> waitFor(QPointer<QDialog> dialog, int *wakes, int *result) {
    const int r = co_await dialogClosed(dialog);
    ++*wakes;
    *result = r;
}

TEST(DialogClosed, WakesTheCallerOnceWhicheverWayTheDialogCloses) {
    const std::vector<CloseWay> ways{
        {"accepted", false, [](QDialog *d, auto &) { d->accept(); }, QDialog::Accepted},
        {"rejected", false, [](QDialog *d, auto &) { d->reject(); }, QDialog::Rejected},
        {"done with a code", false, [](QDialog *d, auto &) { d->done(7); }, 7},
        {"Escape", false, [](QDialog *d, auto &) { QTest::keyClick(d, Qt::Key_Escape); }, QDialog::Rejected},
        {"closed", false, [](QDialog *d, auto &) { d->close(); }, QDialog::Rejected},
        {"accepted, deleted on close", true, [](QDialog *d, auto &) { d->accept(); }, QDialog::Accepted},
        {"closed, deleted on close", true, [](QDialog *d, auto &) { d->close(); }, QDialog::Rejected},
        {"deleted", false, [](QDialog *d, auto &) { delete d; }, QDialog::Rejected},
        // Outside a running loop a deferred deletion is delivered by hand, as the loop would.
        {"deleted later", false,
         [](QDialog *d, auto &) {
             d->deleteLater();
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         QDialog::Rejected},
        {"its parent torn down", false, [](QDialog *, auto &parent) { parent.reset(); }, QDialog::Rejected},
        {"accepted twice", false,
         [](QDialog *d, auto &) {
             // Both calls emit finished() before either queued answer is delivered. The first
             // carries Accepted (1) and wins; the 3 that follows is dropped.
             d->accept();
             d->done(3);
         },
         QDialog::Accepted},
    };
    for (const CloseWay &way : ways) {
        SCOPED_TRACE(way.name);
        auto parent = std::make_unique<QWidget>();
        auto *dialog = new QDialog(parent.get());
        if (way.deleteOnClose) dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        int wakes = 0;
        // -1 is none of the expected codes (0, 1 and 7), so a result never written can't pass for
        // one.
        int result = -1;
        auto waiting = waitFor(dialog, &wakes, &result);
        test::drainEvents();
        EXPECT_EQ(wakes, 0) << "woke before the dialog closed";
        way.close(dialog, parent);
        ASSERT_TRUE(test::processUntil([&] { return wakes > 0; }, std::chrono::seconds(5)));
        // Carries out a deletion still pending after the wake-up, so that `destroyed` gets its
        // chance to wake the caller again before the count is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        test::drainEvents();
        EXPECT_EQ(wakes, 1);
        EXPECT_EQ(result, way.expected);
    }
    // A dialog already gone answers at once.
    int wakes = 0;
    int result = -1;
    // No turn of the event loop is needed: a null dialog never suspends the coroutine, so it has
    // finished when the call returns.
    auto waiting = waitFor(QPointer<QDialog>(), &wakes, &result);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(result, QDialog::Rejected);
}

}  // namespace
}  // namespace vantery
