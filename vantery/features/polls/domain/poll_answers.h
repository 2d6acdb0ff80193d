#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QString>

namespace vantery::polls {

// The member's own answer of one poll as the device holds it.
struct MyPollAnswer {
    QSet<QString> options;
    bool pending = false;  // not on the backend yet
    bool failed = false;   // the backend refused it for good (the vote is kept, not counted)

    bool operator==(const MyPollAnswer &) const = default;
};

// The own answer of a stored answer object ({"inputs": {"choice": "o1" or ["o1", ...]}}).
MyPollAnswer myPollAnswerOf(const QJsonObject &answer, bool pending);

}  // namespace vantery::polls
