#pragma once

// What the app knows of a call's captures: the live list of one call (read again on each change
// of its capture rows, one read at a time), the organisation's notes switch, who may add or stop
// notes, the captures already announced in this run and the chime that announces them.

#include <QtCore/QPointer>
#include <QtCore/QSet>

#include <memory>
#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/async_value.h"
#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/calls/application/call_sounds.h"
#include "vantery/features/calls/data/call_captures_repository.h"
#include "vantery/features/calls/data/call_repository.h"

namespace vantery::calls {

// None until the first read ended; a first read that failed gives the empty list, a later one
// keeps the list.
class CallCapturesController final : public Controller<std::optional<QList<CallCapture>>> {
public:
    CallCapturesController(std::shared_ptr<CallCapturesRepository> repository, std::shared_ptr<CallEventHub> events,
                           QString callId);
    ~CallCapturesController() override;
    // Reads again; while a read runs, the requests made meanwhile become one more read.
    void refetch();
    void dispose();
    // Whether a read is running (for tests).
    bool fetching() const { return _running; }

private:
    static QCoro::Task<void> run(QPointer<CallCapturesController> self, std::shared_ptr<CallCapturesRepository> repository,
                                 QString callId);
    std::shared_ptr<CallCapturesRepository> _repository;
    QString _callId;
    CallEventHub::Subscription _events;
    bool _running = false;
    bool _again = false;
    bool _disposed = false;
};
// Whether a call event asks for the captures again: the ready event and changes of its capture rows.
bool refetchesCaptures(const FeedEvent &event);
extern const ProviderFamily<std::shared_ptr<CallCapturesController>, QString> callCapturesProvider;

class OrgNotesEnabledController final : public Controller<AsyncValue<bool>> {
public:
    OrgNotesEnabledController(std::shared_ptr<CallCapturesRepository> repository, QString orgId);
    // Reads the switch again; the last value stays shown meanwhile.
    void reload();

private:
    static QCoro::Task<void> run(QPointer<OrgNotesEnabledController> self, std::shared_ptr<CallCapturesRepository> repository,
                                 QString orgId, int epoch);
    std::shared_ptr<CallCapturesRepository> _repository;
    QString _orgId;
    int _epoch = 0;
};
extern const ProviderFamily<std::shared_ptr<OrgNotesEnabledController>, QString> orgNotesEnabledProvider;

// What decides the notes actions of one call for the signed-in user.
struct CallNotesRules {
    QList<CallCapture> captures;
    std::optional<QString> userId;
    std::optional<QString> callOrgId;
    std::optional<QString> currentOrgId;
    std::optional<OrgRole> role;  // in the call's organisation
    bool agentsOffer = false;     // a personal agent, and the organisation offers notes
    std::optional<bool> notesEnabled;

    bool canAdd() const;
    bool canStop(const CallCapture &capture) const;
};
// Whether the user has a personal agent and the organisation offers notes requests; the
// composition answers it from the agents, which calls cannot reach.
extern const Provider<bool> callNotesOfferedProvider;
extern const ProviderFamily<CallNotesRules, QString> callNotesRulesProvider;

// Captures announced in this run of the app, across calls, screens and windows.
class CaptureAnnouncements {
public:
    // The captures that are on and were not announced yet, now announced.
    QList<CallCapture> announce(const QList<CallCapture> &captures);

private:
    QSet<QString> _ids;
};
extern const Provider<std::shared_ptr<CaptureAnnouncements>> captureAnnouncementsProvider;

class CaptureChime {
public:
    virtual ~CaptureChime() = default;
    virtual void play() = 0;
    virtual void dispose() = 0;
};

// The notes chime over one player, made at the first play.
class SoundCaptureChime final : public CaptureChime {
public:
    explicit SoundCaptureChime(SoundPlayerFactory players);
    void play() override;
    void dispose() override;

private:
    SoundPlayerFactory _players;
    std::unique_ptr<SoundPlayer> _player;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
QUrl notesChimeSound();
extern const Provider<std::shared_ptr<CaptureChime>> captureChimeProvider;

}  // namespace vantery::calls
