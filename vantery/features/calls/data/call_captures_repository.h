#pragma once

// The capture procedures and the organisation's notes switch at the backend. A backend without
// the state procedure or the settings table reads as no captures and notes off.

#include <QCoroTask>
#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <memory>

#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/domain/call_captures.h"

namespace vantery {
class SupabaseClient;
}

namespace vantery::calls {

class CallCapturesRepository {
public:
    virtual ~CallCapturesRepository() = default;
    virtual QCoro::Task<QList<CallCapture>> fetchState(QString callId) = 0;
    // True only when the backend answered that it stopped.
    virtual QCoro::Task<bool> stop(QString captureId) = 0;
    virtual QCoro::Task<CallCaptureStarted> startNotes(QString callId, QString requestId, QString agentSessionId) = 0;
    virtual QCoro::Task<bool> notesEnabled(QString orgId) = 0;
    // The number of captures that turning notes off discarded.
    virtual QCoro::Task<int> setNotesEnabled(QString orgId, bool enabled) = 0;
};

class SupabaseCallCapturesRepository final : public CallCapturesRepository {
public:
    explicit SupabaseCallCapturesRepository(std::function<SupabaseClient *()> client);
    QCoro::Task<QList<CallCapture>> fetchState(QString callId) override;
    QCoro::Task<bool> stop(QString captureId) override;
    QCoro::Task<CallCaptureStarted> startNotes(QString callId, QString requestId, QString agentSessionId) override;
    QCoro::Task<bool> notesEnabled(QString orgId) override;
    QCoro::Task<int> setNotesEnabled(QString orgId, bool enabled) override;

    // A procedure or table the backend does not have.
    static bool missing(const std::exception_ptr &error);

private:
    SupabaseClient *clientOrThrow() const;
    std::function<SupabaseClient *()> _client;
};

extern const Provider<std::shared_ptr<CallCapturesRepository>> callCapturesRepositoryProvider;

}  // namespace vantery::calls
