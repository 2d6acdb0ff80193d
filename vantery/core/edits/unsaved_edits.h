#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "vantery/core/providers/provider.h"

class QObject;

namespace vantery {

class Timer;
class TimerFactory;

// Why the text must be kept now: the app goes (by any means), the session goes (a sign-out
// by any button, or the service ending it; another account then signs in), or the user switches
// to another of her organisations (the old one's screens go). `whileTyping`: no exit, the field
// was typed into a moment ago and its text is put down on the device only (nothing is sent), so
// that an end nothing announces (a kill, a power cut) loses no more than that moment.
enum class UnsavedExit { quit, signOut, sessionEnded, orgSwitch, whileTyping };

// Stores the text for the account that typed it, or keeps it as a draft that comes back in
// its editor; throws when it could store neither (the exit counts it as not kept).
using KeepUnsavedEdit = std::function<QCoro::Task<void>(UnsavedExit)>;

// The one owner of text that is on screen but not yet stored. Every editor holding such text
// registers while it does; every exit (a quit, a sign-out, the session ending, another account
// signing in) asks `keepAll` before anything of the session goes.
class UnsavedEdits {
public:
    using Id = quint64;

    explicit UnsavedEdits(std::shared_ptr<TimerFactory> timers);
    ~UnsavedEdits();
    UnsavedEdits(const UnsavedEdits &) = delete;
    UnsavedEdits &operator=(const UnsavedEdits &) = delete;

    // `what` names the editor in the log ("page", "item description").
    Id add(QString what, KeepUnsavedEdit keep);
    void remove(Id id);
    bool empty() const { return _edits.empty(); }

    // Runs every keep registered now, all at once, and ends when all have ended or `limit` has
    // passed (a keep still running goes on by itself); never fails. Answers how many were still
    // running then or could not store their text: it is not stored yet, and an exit that can
    // wait says so.
    QCoro::Task<int> keepAll(UnsavedExit exit, std::chrono::milliseconds limit);

    // The editor `id` was typed into: its keep runs `whileTyping` once it has been still for
    // kKeepWhileTyping (as the composer's draft), or at the latest that long after the first key
    // of a steady burst. A keep that fails is logged and tried again at the next key or exit.
    void typed(Id id);

private:
    struct Entry {
        Id id;
        QString what;
        KeepUnsavedEdit keep;
    };
    struct Pending {
        std::unique_ptr<Timer> still;
        std::unique_ptr<Timer> cap;
    };
    void keepTyped(Id id);
    std::shared_ptr<TimerFactory> _timers;
    std::vector<Entry> _edits;
    std::map<Id, Pending> _typed;
    Id _next = 1;
};

// Registers while it lives; the editor drops it once its text is stored or discarded.
class UnsavedEditRegistration {
public:
    UnsavedEditRegistration() = default;
    UnsavedEditRegistration(std::shared_ptr<UnsavedEdits> edits, QString what, KeepUnsavedEdit keep);
    UnsavedEditRegistration(UnsavedEditRegistration &&other) noexcept { *this = std::move(other); }
    UnsavedEditRegistration &operator=(UnsavedEditRegistration &&other) noexcept;
    UnsavedEditRegistration(const UnsavedEditRegistration &) = delete;
    UnsavedEditRegistration &operator=(const UnsavedEditRegistration &) = delete;
    ~UnsavedEditRegistration() { reset(); }

    void reset();
    bool active() const { return _id != 0; }
    // The editor was typed into (UnsavedEdits::typed).
    void typed() const;
    UnsavedEdits::Id id() const { return _id; }
    std::weak_ptr<UnsavedEdits> registry() const { return _edits; }
    // Takes over the entry `id` made in `edits`.
    void adopt(std::shared_ptr<UnsavedEdits> edits, UnsavedEdits::Id id) {
        reset();
        _edits = edits;
        _id = id;
    }

private:
    std::weak_ptr<UnsavedEdits> _edits;
    UnsavedEdits::Id _id = 0;
};

// Registers `keep` for as long as `owner` lives (a field's page or dialog): the keep itself
// looks whether the field holds anything not yet stored. Answers its id, for `typed`.
UnsavedEdits::Id keepWhileAlive(QObject *owner, std::shared_ptr<UnsavedEdits> edits, QString what,
                                KeepUnsavedEdit keep);

// Runs `look` at the start of every keepAll, before its keeps (the trace of typed fields nothing
// keeps looks then, as the text is about to go); empty for none.
void lookBeforeKeepingAll(std::function<void()> look);

extern const Provider<std::shared_ptr<UnsavedEdits>> unsavedEditsProvider;

// How long an exit gives the editors to keep their text.
inline constexpr std::chrono::milliseconds kKeepUnsavedLimit{3000};
// How long a field is still before what was typed in it is put down on the device, and how long
// a steady burst of keys waits at most.
inline constexpr std::chrono::milliseconds kKeepWhileTyping{2000};
inline constexpr std::chrono::milliseconds kKeepWhileTypingCap{6000};

}  // namespace vantery
