#pragma once

// The git summaries of a project's items (pull request, branches, commits), read online and
// followed by the project's git pings: a burst of pings reloads once, 600 ms after the last.
// Empty without an organisation, for a guest, with git off, offline and while not loaded.

#include <QtCore/QTimer>
#include <memory>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work/application/project_providers.h"
#include "vantery/features/work/data/git_refs.h"

namespace vantery::sync {
class GitRefsPings;
}

namespace vantery::work {

class ProjectGitSummariesController final : public Controller<GitSummaries> {
    Q_OBJECT
public:
    // Without a repository nothing is read.
    ProjectGitSummariesController(std::shared_ptr<GitRepository> repository, std::shared_ptr<sync::GitRefsPings> pings,
                                  QString projectId);
    ~ProjectGitSummariesController() override;
    void reload();
    int loads() const { return _loads; }

private:
    std::shared_ptr<GitRepository> _repository;
    std::shared_ptr<sync::GitRefsPings> _pings;
    QString _projectId;
    QTimer _later;
    int _loads = 0;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

extern const ProviderFamily<std::shared_ptr<WorkFlagController>, QString> gitFeatureProvider;
extern const ProviderFamily<std::shared_ptr<ProjectGitSummariesController>, QString> projectGitSummariesProvider;

}  // namespace vantery::work
