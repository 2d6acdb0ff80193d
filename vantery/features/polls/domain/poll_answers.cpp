/*
 * Collects the chosen option ids of a stored answer into a set, so a repeated id counts once.
 */
#include "vantery/features/polls/domain/poll_answers.h"

#include <QtCore/QJsonArray>

namespace vantery::polls {

MyPollAnswer myPollAnswerOf(const QJsonObject &answer, bool pending) {
    MyPollAnswer mine;
    mine.pending = pending;
    // Missing or differently typed members read as empty here, and toArray of a single text is an
    // empty list, so at most one of the two branches below adds options.
    const QJsonValue choice = answer.value(QLatin1String("inputs")).toObject().value(QLatin1String("choice"));
    if (choice.isString()) {
        mine.options.insert(choice.toString());
    }
    for (const QJsonValue &v : choice.toArray()) {
        mine.options.insert(v.toString());
    }
    return mine;
}

}  // namespace vantery::polls
