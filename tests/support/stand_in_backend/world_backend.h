#pragma once

// The stateful stand-in backend: one organisation world served over HTTP (auth, REST,
// procedures) and realtime on a loopback port, to any number of clients.
//
//   WorldBackend backend(seedJson);            // or WorldBackend backend; backend.world().seed(...)
//   client options: url = backend.url(), anon key = backend.anonKey()
//   backend.world()            tables, accounts, the change log (World)
//   backend.faults().add("POST", "/rest/v1/rpc/send_message", Fault::commitThenDrop());
//   backend.sync().refuseCursorsBelow = n;     // stale cursors get 22023
//   backend.rpcs().add("my_rpc", {"p_x"}, fn); // more procedures; functions() for edge functions
//   backend.accounts().mail                    // codes and invitation tokens sent by "e-mail"
//   backend.realtime().broadcast("user:" + id, "two_factor_changed", {});
//   backend.storage().object("emoji", key)     // objects stored below /storage/v1/
//   backend.transport().requests()             // every request, bodies included
//   backend.transport().on(...)                // scripted routes still win over the world
//   backend.broker().setMediaService(sfu.url(), sfu.secret())  // "/functions/v1/realtime-broker"
//
// Every request needs a token signed by this instance (the anon key, the service key or
// a session's access token), or a key taken with auth().acceptAnonKey(); anything else
// gets 401. Each request and each procedure runs in one transaction of the world.

#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <memory>

#include "tests/support/stand_in_backend/agent_rules.h"
#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/faults.h"
#include "tests/support/stand_in_backend/realtime.h"
#include "tests/support/stand_in_backend/realtime_broker.h"
#include "tests/support/stand_in_backend/rest.h"
#include "tests/support/stand_in_backend/rpc.h"
#include "tests/support/stand_in_backend/rpc_apps.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/stand_in_backend/storage.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

class WorldBackend {
public:
    explicit WorldBackend(const QJsonObject &seed = {});
    WorldBackend(const WorldBackend &) = delete;
    WorldBackend &operator=(const WorldBackend &) = delete;

    QUrl url() const { return _transport.url(); }
    QString anonKey() const { return _auth.anonKey(); }
    QString serviceKey() const { return _auth.serviceKey(); }

    StandInBackend &transport() { return _transport; }
    World &world() { return _world; }
    Auth &auth() { return _auth; }
    Realtime &realtime() { return _realtime; }
    Faults &faults() { return _faults; }
    RpcRegistry &rpcs() { return _rpcs; }
    SyncSettings &sync() { return _sync; }
    ChatSettings &chat() { return _chat; }
    FunctionRegistry &functions() { return _functions; }
    // Sign-up and reset switches, and the codes and invitation tokens "e-mailed" so far.
    AccountSettings &accounts() { return _accounts; }
    // Device codes, their limits and the scripted session's pace.
    AgentSettings &agents() { return _agents; }
    // Object storage: buckets and objects, signed links.
    Storage &storage() { return _storage; }
    // The REST reads: their row cap (setMaxRows).
    Rest &rest() { return _rest; }
    // The media broker function: setMediaService() points it at the media service.
    RealtimeBroker &broker() { return _broker; }
    // The bot apps: webhook rules (test switches), their admin state and the delivery log.
    AppsSettings &apps() { return _apps; }
    // The answer to one request, in this thread, as the server gives it (faults included): for
    // a test that measures what one request costs the server.
    StandInReply answer(const StandInRequest &request) { return handle(request); }

private:
    StandInReply handle(const StandInRequest &request);
    StandInReply route(const StandInRequest &request);
    // The routes below the session gate.
    StandInReply routeSigned(const StandInRequest &request, const std::optional<Caller> &session);

    StandInBackend _transport;
    World _world;
    Auth _auth;
    Rest _rest;
    RpcRegistry _rpcs;
    FunctionRegistry _functions;
    AccountSettings _accounts;
    AgentSettings _agents;
    SyncSettings _sync;
    ChatSettings _chat;
    bool _membershipChanged = false;
    AppsSettings _apps;
    Realtime _realtime;
    Faults _faults;
    Storage _storage;
    RealtimeBroker _broker{_auth};
    // The service's clock over calls (ring time-outs, silent participants).
    std::unique_ptr<QTimer> _callClock;
};

}  // namespace vantery::test
