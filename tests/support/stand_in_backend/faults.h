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
//   Fault::withoutRows("org_id", id)   run it, leave the rows whose column holds that value out of
//                                      its JSON array answer
//   .whenQueryHas("grant_type=refresh_token")  only requests whose decoded query contains the text

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <optional>

#include "tests/support/stand_in_backend/stand_in_backend.h"

namespace vantery::test {

struct Fault {
    enum class Kind { Status, SqlState, CommitThenDrop, CutBody, Delay, WithoutRows };
    Kind kind = Kind::Status;
    int remaining = 1;
    int httpStatus = 500;
    int delayMs = 0;
    int retryAfterSecs = -1;
    QString code;
    QString message;
    QString details;
    QString queryHas;
    QString rowColumn;
    QString rowValue;

    static Fault failWith(int httpStatus);
    static Fault tooMany(int retryAfterSecs = -1);
    static Fault sqlState(const QString &code, const QString &message = {}, const QString &details = {},
                          int httpStatus = 400);
    static Fault commitThenDrop();
    static Fault cutBody();
    static Fault delay(int ms);
    static Fault withoutRows(const QString &column, const QString &value);
    Fault &times(int n) {
        remaining = n;
        return *this;
    }
    Fault &whenQueryHas(const QString &text) {
        queryHas = text;
        return *this;
    }
    // Whether the request runs before the fault applies.
    bool runsRequest() const {
        return kind == Kind::CommitThenDrop || kind == Kind::CutBody || kind == Kind::Delay || kind == Kind::WithoutRows;
    }
};

class Faults {
public:
    void add(const QByteArray &method, const QString &path, const Fault &fault);
    void clear() { _planned.clear(); }
    // Takes the next fault of a route that applies to the request's (raw) query, counting one use.
    std::optional<Fault> take(const QByteArray &method, const QString &path, const QByteArray &rawQuery = {});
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
