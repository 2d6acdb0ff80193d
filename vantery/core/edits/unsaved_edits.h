#pragma once

#include <QCoroTask>
#include <QtCore/QString>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "vantery/core/providers/provider.h"

class QObject;

namespace vantery {

class TimerFactory;

// Why the text must be kept now: the app goes (by any means), the session goes (a sign-out
// by any button, or the service ending it; another account then signs in), or the user switches
// to another of her organisations (the old one's screens go).
enum class UnsavedExit { quit, signOut, sessionEnded, orgSwitch };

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

    // `what` names the editor in the log ("page", "item description").
    Id add(QString what, KeepUnsavedEdit keep);
    void remove(Id id);
    bool empty() const { return _edits.empty(); }

    // Runs every keep registered now, all at once, and ends when all have ended or `limit` has
    // passed (a keep still running goes on by itself); never fails. Answers how many were still
    // running then or could not store their text: it is not stored yet, and an exit that can
    // wait says so.
    QCoro::Task<int> keepAll(UnsavedExit exit, std::chrono::milliseconds limit);

private:
    struct Entry {
        Id id;
        QString what;
        KeepUnsavedEdit keep;
    };
    std::shared_ptr<TimerFactory> _timers;
    std::vector<Entry> _edits;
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

private:
    std::weak_ptr<UnsavedEdits> _edits;
    UnsavedEdits::Id _id = 0;
};

// Registers `keep` for as long as `owner` lives (a field's page or dialog): the keep itself
// looks whether the field holds anything not yet stored.
void keepWhileAlive(QObject *owner, std::shared_ptr<UnsavedEdits> edits, QString what, KeepUnsavedEdit keep);

// Runs `look` at the start of every keepAll, before its keeps (the trace of typed fields nothing
// keeps looks then, as the text is about to go); empty for none.
void lookBeforeKeepingAll(std::function<void()> look);

extern const Provider<std::shared_ptr<UnsavedEdits>> unsavedEditsProvider;

// How long an exit gives the editors to keep their text.
inline constexpr std::chrono::milliseconds kKeepUnsavedLimit{3000};

}  // namespace vantery
