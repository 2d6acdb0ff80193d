#pragma once

// Faults planned per route (method and path) of the stateful stand-in. Each fault applies
// to the next `times` requests of its route, in the order the faults were added:
//   Fault::failWith(503).times(3)        answer 503 without running the request
//   Fault::tooMany(2)                  429 with Retry-After: 2, without running it
//   Fault::sqlState("22023", "...")    a PostgREST error, without running it
//   Fault::commitThenDrop()            run and commit the request, then lose the answer on the way
//                                      (headers sent, body short, connection closed)
//   Fault::cutBody()                   run it, announce the full body, send half and close
//   Fault::delay(200)                  run it, answer after 200 ms

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

struct Fault {
    enum class Kind { Status, SqlState, CommitThenDrop, CutBody, Delay };
    Kind kind = Kind::Status;
    int remaining = 1;
    int httpStatus = 500;
    int delayMs = 0;
    int retryAfterSecs = -1;
    QString code;
    QString message;
    QString details;

    static Fault failWith(int httpStatus);
    static Fault tooMany(int retryAfterSecs = -1);
    static Fault sqlState(const QString &code, const QString &message = {}, const QString &details = {},
                          int httpStatus = 400);
    static Fault commitThenDrop();
    static Fault cutBody();
    static Fault delay(int ms);
    Fault &times(int n) {
        remaining = n;
        return *this;
    }
    // Whether the request runs before the fault applies.
    bool runsRequest() const { return kind == Kind::CommitThenDrop || kind == Kind::CutBody || kind == Kind::Delay; }
};

class Faults {
public:
    void add(const QByteArray &method, const QString &path, const Fault &fault);
    void clear() { _planned.clear(); }
    // Takes the next fault of a route, counting one use.
    std::optional<Fault> take(const QByteArray &method, const QString &path);
    // A reply answering in place of the request, or changed after it ran.
    static StandInReply replyFor(const Fault &fault);
    static void apply(const Fault &fault, StandInReply &reply);

private:
    struct Planned {
        QByteArray method;
        QString path;
        Fault fault;
    };
    QList<Planned> _planned;
};

}  // namespace vantery::test
