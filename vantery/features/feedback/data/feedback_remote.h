#pragma once

// Reports on the backend: feedback_submit and feedback_dismiss within their request limits, the
// feature's one error type with its classification, the queued "submitFeedback" entry and its
// replay handler.

#include <QCoroTask>
#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "vantery/core/connectivity/request_limits.h"
#include "vantery/core/outbox/outbox_entry.h"
#include "vantery/core/providers/provider.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::feedback {

inline const QString kFeedbackEntityTable = QStringLiteral("feedback_submissions");

class FeedbackException : public std::runtime_error {
public:
    explicit FeedbackException(QString code_, std::optional<QString> detail_ = std::nullopt,
                               std::optional<QDateTime> retryAt_ = std::nullopt)
        : std::runtime_error("feedback error"),
          code(std::move(code_)),
          detail(std::move(detail_)),
          retryAt(std::move(retryAt_)) {}

    // Any failure of a send or a dismissal, classified.
    static FeedbackException of(const std::exception_ptr &error);
    // "feedback_limit:reports_per_person_day" read back from a failed entry.
    static FeedbackException fromWire(const QString &wire);

    QString code;
    std::optional<QString> detail;
    std::optional<QDateTime> retryAt;  // UTC

    QString wire() const { return detail ? code + QLatin1Char(':') + *detail : code; }
    QString toString() const { return QStringLiteral("FeedbackException(") + wire() + QLatin1Char(')'); }
    bool isTransient() const { return code == QLatin1String("offline"); }
};

struct FeedbackSubmitted {
    QString id;
    std::optional<QString> messageId;
};

class FeedbackRemote {
public:
    virtual ~FeedbackRemote() = default;
    virtual QCoro::Task<FeedbackSubmitted> submit(outbox::JsonMap payload) = 0;
    virtual QCoro::Task<void> dismiss(QString messageId) = 0;
};

class SupabaseFeedbackRemote final : public FeedbackRemote {
public:
    using ClientReader = std::function<SupabaseClient *()>;
    SupabaseFeedbackRemote(ClientReader client, RequestLimits limits);
    QCoro::Task<FeedbackSubmitted> submit(outbox::JsonMap payload) override;
    QCoro::Task<void> dismiss(QString messageId) override;

private:
    ClientReader _client;
    RequestLimits _limits;
};

extern const Provider<std::shared_ptr<FeedbackRemote>> feedbackRemoteProvider;

// Queues "submitFeedback" on feedback_submissions under the payload's p_id; the new entry's id.
QCoro::Task<qint64> enqueueFeedback(outbox::Outbox &queue, outbox::JsonMap payload);

class FeedbackSubmitHandler final : public outbox::OutboxHandler {
public:
    explicit FeedbackSubmitHandler(std::shared_ptr<FeedbackRemote> remote) : _remote(std::move(remote)) {}
    outbox::OutboxOp op() const override { return outbox::OutboxOp::submitFeedback; }
    QCoro::Task<outbox::OutboxResult> replay(outbox::OutboxEntry entry) override;

private:
    std::shared_ptr<FeedbackRemote> _remote;
};

// Adds the feedback handler to every organisation's outbox (once, at start-up).
void registerFeedbackOutboxHandlers();

}  // namespace vantery::feedback
