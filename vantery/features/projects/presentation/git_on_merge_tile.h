#pragma once

// "When a pull request merges" in a project's settings: do nothing, or move the item to Done for
// merges in the chosen repositories. Shown only while the organisation has git on and a linked
// account; the rule itself runs on the backend.

#include <QCoroTask>
#include <QtCore/QSet>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/work/application/git_connect.h"

class QVBoxLayout;

namespace vantery::projects {

class GitOnMergeTile final : public QWidget {
    Q_OBJECT
public:
    GitOnMergeTile(ProviderContainer &container, QString orgId, QString projectId, bool canEdit,
                   QWidget *parent = nullptr);

    // The rule shown now: the one being saved, "done" while choosing, else the saved one.
    std::optional<work::GitOnMerge> effectiveRule() const;

private:
    void rebuild();
    void pick(work::GitOnMerge choice);
    QCoro::Task<void> save(work::GitOnMerge rule, QSet<QString> repoIds);
    void cancel();
    QWidget *reposChoice(const work::GitProjectSettings &settings, QWidget *parent);
    bool online() const;
    template <class Ptr>
    void follow(const Provider<Ptr> &provider);

    ProviderContainer &_container;
    QString _orgId;
    QString _projectId;
    bool _canEdit;
    std::optional<work::GitOnMerge> _saving;
    bool _choosing = false;
    std::optional<QSet<QString>> _chosen;
    std::vector<ProviderSubscription> _keep;
    bool _reposFollowed = false;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
};

}  // namespace vantery::projects
