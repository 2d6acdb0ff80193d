#pragma once

// Remote procedures of the stand-in: each one a function over the world, registered by
// name with the parameters it accepts (a call naming any other parameter gets PGRST202,
// as PostgREST finds no function of that signature). Families register themselves:
// registerSyncRpcs, registerChatRpcs, ...

#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QStringList>
#include <functional>
#include <optional>

#include "tests/support/stand_in_backend/auth.h"
#include "tests/support/stand_in_backend/stand_in_backend.h"
#include "tests/support/stand_in_backend/world.h"

namespace vantery::test {

class Rest;
class Storage;

struct RpcCall {
    World &world;
    const Rest &rest;
    const Caller &caller;
    QJsonObject params;

    QJsonValue param(const QString &name) const { return params.value(name); }
    QString text(const QString &name) const { return params.value(name).toString(); }
    // The caller's user id; anonymous callers are refused.
    QString me() const;
    // Refuses when the caller is not an active member of the organisation (42501).
    QString roleIn(const QString &orgId) const;
};

using RpcFn = std::function<QJsonValue(RpcCall &)>;

// What an argument of a procedure holds, as the service's signatures type it. Declared by the
// argument's name, which means the same in every procedure (argumentType), unless a procedure
// declares its own (RpcRegistry::setTypes). The dispatcher refuses a value of another type
// before the procedure runs (400 22P02); a null is the argument's default and passes.
enum class ArgType { Any, Uuid, UuidList, Text, Integer, Boolean, Object, List };
ArgType argumentType(const QString &name);
// Whether `value` (not null) is of `type`.
bool argumentHolds(ArgType type, const QJsonValue &value);

class RpcRegistry {
public:
    void add(const QString &name, const QStringList &params, RpcFn fn);
    void remove(const QString &name) { _rpcs.remove(name); }
    bool has(const QString &name) const { return _rpcs.contains(name); }
    QStringList names() const { return _rpcs.keys(); }
    // Changes the accepted parameters of a registered procedure.
    void setParams(const QString &name, const QStringList &params);
    QStringList params(const QString &name) const { return _rpcs.value(name).params; }
    // A procedure's own types of some of its arguments, where one is not what its name says.
    void setTypes(const QString &name, const QHash<QString, ArgType> &types);
    // The declared type of a procedure's argument.
    ArgType type(const QString &name, const QString &param) const;

    StandInReply call(const QString &name, const StandInRequest &request, World &world, const Rest &rest,
                      const Caller &caller) const;

private:
    struct Entry {
        QStringList params;
        RpcFn fn;
        QHash<QString, ArgType> types;
    };
    QHash<QString, Entry> _rpcs;
};

// Edge functions ("/functions/v1/<name>"): a JSON body in, a JSON answer out; a refusal
// is a FunctionRefusal, answered as {"error":{"code","message","details"}}.
struct FunctionRefusal : std::exception {
    int status = 400;
    QString code;
    QString message;
    QJsonObject details;
    FunctionRefusal(int status_, QString code_, QString message_ = {}, QJsonObject details_ = {})
        : status(status_), code(std::move(code_)), message(std::move(message_)), details(std::move(details_)) {}
    const char *what() const noexcept override { return "stand-in function refusal"; }
};

struct FunctionCall {
    World &world;
    Auth &auth;
    const Caller &caller;
    QJsonObject body;
    Storage *storage = nullptr;  // the server's object storage, for functions that hand out links
    QString text(const QString &key) const { return body.value(key).toString(); }
};

using FunctionFn = std::function<QJsonValue(FunctionCall &)>;

// Who may call a function at all, checked before it runs; the function checks the rest.
enum class FunctionCaller {
    Anyone,    // the anonymous key too: it checks a code, a token or a pairing of its own
    SignedIn,  // a signed-in user (or the service)
    Service,   // the service key only
};

class FunctionRegistry {
public:
    void add(const QString &name, FunctionCaller who, FunctionFn fn) {
        _functions.insert(name, {who, std::move(fn)});
    }
    bool has(const QString &name) const { return _functions.contains(name); }
    QStringList names() const { return _functions.keys(); }
    std::optional<FunctionCaller> caller(const QString &name) const {
        const auto it = _functions.constFind(name);
        return it == _functions.cend() ? std::nullopt : std::optional<FunctionCaller>(it->who);
    }
    void setStorage(Storage *storage) { _storage = storage; }
    StandInReply call(const QString &name, const StandInRequest &request, World &world, Auth &auth,
                      const Caller &caller) const;

private:
    struct Declared {
        FunctionCaller who;
        FunctionFn fn;
    };
    QHash<QString, Declared> _functions;
    Storage *_storage = nullptr;
};

// Codes the server "e-mails" (password reset, sign-up, invitations), for tests to read.
struct SentMail {
    QString to;
    QString kind;  // "password_reset", "signup", "invite"
    QString code;  // the 6-digit code or the invitation token
};

// The mail the stand-in sent, latest last: the latest ones only, as a mailbox shown to tests is
// not a record of every request anyone made.
class MailLog {
public:
    static constexpr qsizetype kKept = 1000;
    void append(SentMail m) {
        if (_mail.size() >= kKept) _mail.remove(0, _mail.size() - kKept + 1);
        _mail.append(std::move(m));
    }
    bool isEmpty() const { return _mail.isEmpty(); }
    qsizetype size() const { return _mail.size(); }
    const SentMail &last() const { return _mail.last(); }
    QList<SentMail>::const_iterator begin() const { return _mail.cbegin(); }
    QList<SentMail>::const_iterator end() const { return _mail.cend(); }

private:
    QList<SentMail> _mail;
};

// A mailed code and its wrong tries, per address they came from and in all. A code lives an hour.
struct MailedCode {
    static constexpr int kTotalWrong = 20;
    static constexpr qint64 kLifetimeMicros = 3600LL * 1000000;
    QString code;
    QHash<QString, int> wrong;
    int total = 0;
    qint64 sentAt = 0;
};

struct AccountSettings {
    bool signupOpen = true;
    int resendAfterSeconds = 60;
    int codeAttempts = 5;      // wrong codes before a code is voided
    int recoveryAttempts = 5;  // wrong recovery codes before the rate limit
    MailLog mail;
    // Internal: live codes by e-mail address.
    QHash<QString, MailedCode> resetCodes;
    QHash<QString, MailedCode> signupCodes;
    QHash<QString, qint64> codeSentAt;          // kind + e-mail address + requesting address -> microseconds
    GuessBound codeRequests{20, 15 * 60};       // codes asked for, per requesting address
    QHash<QString, QStringList> recoveryCodes;  // user id -> unused codes (normalised)
    QHash<QString, int> recoveryFails;
    // Sends a realtime broadcast (set by the backend): topic, event, payload.
    std::function<void(const QString &, const QString &, const QJsonObject &)> broadcast;
};

// A row's text at `key` (empty when absent), and whether it holds a value there (not null, not absent).
inline QString rowText(const QJsonObject &row, const char *key) { return row.value(QLatin1String(key)).toString(); }
inline bool rowHeld(const QJsonObject &row, const char *key) {
    const QJsonValue v = row.value(QLatin1String(key));
    return !v.isNull() && !v.isUndefined();
}

// The hash under which an invitation token is stored (the token itself only travels by mail).
QString tokenHash(const QString &token);

struct SyncSettings {
    // Cursors below this change id are refused with 22023 ("cursor is stale").
    qint64 refuseCursorsBelow = 0;
    // Cursors below this change id get a reset page.
    qint64 resetCursorsBelow = 0;
};

struct ChatSettings {
    int pinLimit = 10;
    int maxBodyLength = 40000;
};

void registerSyncRpcs(RpcRegistry &registry, const SyncSettings &settings);
void registerAccountCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AccountSettings &settings);
void registerOrgCalls(RpcRegistry &rpcs, FunctionRegistry &functions, AccountSettings &settings);
void registerChatRpcs(RpcRegistry &registry, const ChatSettings &settings);
void registerEmojiCalls(RpcRegistry &rpcs, FunctionRegistry &functions);
// files-upload, files-complete and files-download over the storage's "files" bucket.
void registerFileCalls(FunctionRegistry &functions);
void registerConversationRpcs(RpcRegistry &registry);
void registerPollRpcs(RpcRegistry &registry);
// The card document create_poll stores, built from the call's parameters.
QJsonObject standInPollCard(const RpcCall &call);
void registerLinkPreviewCalls(RpcRegistry &rpcs, FunctionRegistry &functions);
// The card the "link-preview" function answers for `link` (none for a link without a host),
// and what a sent or edited message stores for the links the composer kept: each link's card
// with its "url", as the service makes it (links without a host, past the app's length and
// anything but a link are left out); more links than the app previews are refused (22023).
std::optional<QJsonObject> standInLinkCard(const QString &link);
QJsonValue storedLinkPreviews(const QJsonValue &links);
void registerThreadRpcs(RpcRegistry &registry);
void registerSearchRpcs(RpcRegistry &registry);
void registerChannelRpcs(RpcRegistry &registry);
void registerGifRpcs(RpcRegistry &registry);
// A GIF the user sent ({"provider","id","title","w","h"}) in their recent list.
void rememberRecentGif(World &world, const QString &userId, const QJsonObject &gif);
void registerWorkRpcs(RpcRegistry &registry);
void registerWorkImportRpcs(RpcRegistry &registry);
void registerPlanningRpcs(RpcRegistry &registry);
void registerPageRpcs(RpcRegistry &registry);
void registerProjectRpcs(RpcRegistry &registry);
void registerAgentRpcs(RpcRegistry &registry);
// A session's permissions, capabilities and subscriptions, an agent's settings, the sessions
// switch, and the threads of agent DMs and work items.
void registerAgentSessionRpcs(RpcRegistry &registry, World &world);
// feedback_submit, feedback_dismiss and set_org_feedback.
void registerFeedbackRpcs(RpcRegistry &registry);
// badge_summary and report_activity.
void registerBadgeRpcs(RpcRegistry &registry);
// The git host link: status, connecting, pending links, repositories, the on-merge rule, and the
// service-only "stand-in-git-host" that plays the git host's side.
void registerGitCalls(RpcRegistry &rpcs, FunctionRegistry &functions);

// start_call, join_call, decline_call, leave_call and call_heartbeat.
void registerCallRpcs(RpcRegistry &registry);
void registerRemoteControlRpcs(RpcRegistry &registry);
// Whether the media session may publish ("local") or subscribe to ("remote") the data channel:
// a remote-control input channel only from the two media sessions of its grant, each its own
// side (the host publishes its channel, the controller its two, from the request on), and heard
// only while the grant is active.
bool mayUseRemoteInputChannel(const World &world, const QString &sfuSessionId, const QString &name,
                              const QString &location);
// A media session row for a call whose room the broker opened a session in, when `userId` is
// one of its joined participants; false when the room is no such call.
bool recordCallMediaSession(World &world, const QString &userId, const QString &deviceId, const QString &room,
                            const QString &sfuSessionId);
// Whether `device` may run the call's media for `userId`: in a 1:1 call only the device whose
// answer the service took.
bool callDeviceAdmitted(const World &world, const QString &userId, const QString &device, const QString &callId);
// What the service's clock does to calls nobody asks about: a ring unanswered for 60 s ends as
// missed (with its notice in the conversation) and a participant silent for 90 s leaves.
void settleCalls(World &world);
// Counts out of every live call each participant who may no longer see it (they left or were
// removed from its conversation or organisation), as leaving it does.
void endCallsOutOfReach(World &world);
// Whether `userId` has a participant row in the call.
bool isCallParticipant(const World &world, const QString &userId, const QString &callId);
// Whether `userId` is in the call now: a live call whose participant row says joined. A member
// who left, declined or still rings is not.
bool isJoinedCallParticipant(const World &world, const QString &userId, const QString &callId);
// Whether `userId` may hear the call's channel: joined in it, or rung for it and not yet
// answered (the ring's own updates reach the callee there); one who left or declined may not.
bool mayHearCall(const World &world, const QString &userId, const QString &callId);
// The live call whose room (its id in lower case) is `room`, when `userId` is joined in it.
std::optional<QString> joinedCallOfRoom(const World &world, const QString &userId, const QString &room);
// call_capture_state, start_call_capture, stop_call_capture and set_org_notetaker.
void registerCaptureRpcs(RpcRegistry &registry);
// The captures of a call that ended stop with it.
void endCallCaptures(World &world, const QString &callId);

// Shared by the families: a message row as the client selects it (attachments embedded).
QJsonObject messageRow(const World &world, const QJsonObject &message);
// The caller's unread and mention counts of the conversations of one organisation.
// `only`: just these conversations (all of the user's when empty).
QJsonArray unreadCounts(const World &world, const QString &userId, const QString &orgId,
                        const QStringList &only = {});
QJsonObject threadCounts(const World &world, const QString &userId, const QString &orgId);

}  // namespace vantery::test
