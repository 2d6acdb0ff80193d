/*
 * Keeps a short history of org-list answers per user and judges from it whether an organisation is
 * really gone; the provider shares one history across its container.
 */
#include "vantery/core/local_db/lifecycle/org_list_answers.h"

#include "vantery/core/providers/provider_container.h"

namespace vantery::local_db {

void OrgListAnswers::record(const QString &userId, OrgListAnswer answer) {
    QList<OrgListAnswer> &answers = _answers[userId];
    answers.append(std::move(answer));
    if (answers.size() > kKept) {
        // Drops from the front, so the newest stay in recording order: a ninth answer pushes out
        // the first.
        answers.remove(0, answers.size() - kKept);
    }
}

bool OrgListAnswers::missingTwiceAFetchApart(const QString &userId, const QString &orgId) const {
    const QList<OrgListAnswer> answers = _answers.value(userId);
    if (answers.isEmpty() || answers.last().orgIds.contains(orgId)) {
        return false;
    }
    // The answers since the last one that listed the organisation, all without it.
    qsizetype first = answers.size() - 1;
    while (first > 0 && !answers.at(first - 1).orgIds.contains(orgId)) {
        --first;
    }
    // With the run's first answer received at 100, a latest one asked at 90 proves nothing, but
    // one asked at 100 confirms.
    return answers.last().askedAt >= answers.at(first).answeredAt && first < answers.size() - 1;
}

const Provider<std::shared_ptr<OrgListAnswers>> orgListAnswersProvider(
    QStringLiteral("orgListAnswersProvider"), [](Ref &) { return std::make_shared<OrgListAnswers>(); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery::local_db
