#include "vantery/features/calls/application/leave_calls_for_quit.h"

#include <QCoroSignal>
#include <QtCore/QObject>

#include "vantery/core/logging/log_safe.h"
#include "vantery/features/calls/application/video_provider.h"

namespace vantery::calls {

namespace {

struct Pending {
    int left = 0;
    std::function<void()> done;
};

QCoro::Task<void> runOne(QString step, QuitAction action, std::shared_ptr<Pending> pending) {
    std::exception_ptr failure;
    try {
        auto task = action();
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logSafe(QStringLiteral("calls: quit: ") + step + QStringLiteral(" failed"), failure);
    if (--pending->left == 0 && pending->done) pending->done();
}

// Completes once `done` of the shared counter has been called.
class AllDone : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

}  // namespace

QCoro::Task<void> runEachForQuit(QString step, QList<QuitAction> actions) {
    if (actions.isEmpty()) co_return;
    auto pending = std::make_shared<Pending>();
    pending->left = int(actions.size());
    AllDone all;
    bool finished = false;
    pending->done = [&all, &finished] {
        finished = true;
        Q_EMIT all.finished();
    };
    // All started before any is waited for: the calls are left in parallel.
    for (const QuitAction &action : actions) runOne(step, action, pending);
    if (!finished) co_await qCoro(&all, &AllDone::finished);
    pending->done = nullptr;
}

QCoro::Task<void> leaveCallsForQuit(QList<QuitAction> leaves) {
    auto task = runEachForQuit(QStringLiteral("leaving the call"), std::move(leaves));
    co_await std::move(task);
}

QCoro::Task<void> stopScreenShareForQuit(std::shared_ptr<VideoCall> call) {
    if (!call || call->isLeft()) co_return;
    const VideoParticipant local = call->local();
    if (!local.screen && !call->isScreenShareStarting()) co_return;
    auto task = call->stopScreenShare();
    co_await std::move(task);
}

QCoro::Task<void> stopScreenSharesForQuit(QList<std::shared_ptr<VideoCall>> calls) {
    QList<QuitAction> actions;
    for (const auto &call : calls) {
        actions << [call]() { return stopScreenShareForQuit(call); };
    }
    auto task = runEachForQuit(QStringLiteral("stopping the screen share"), std::move(actions));
    co_await std::move(task);
}

}  // namespace vantery::calls

#include "leave_calls_for_quit.moc"
