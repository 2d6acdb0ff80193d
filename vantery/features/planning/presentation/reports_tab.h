#pragma once

// The reports tab of a project channel and its three report sections: a sprint's burndown, the
// velocity of the completed sprints and a release's burn-up. Reports are fetched on demand and
// need a connection.

#include <QtCore/QDate>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/planning/presentation/planning_views.h"

class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace vantery::planning {


// The window is narrower than 760: facts only, velocity as a table.
bool planningCompact(const QWidget *widget);

// A report section: its title row with a refresh button and a body that follows its service.
class ReportSection : public QWidget {
public:
    ReportSection(ProviderContainer &container, QString kind, QString key, QString title, bool refreshable,
                  QWidget *parent);

    // Fetches the section's report again, as its refresh button does.
    void refresh() { retry(); }
    // True once, for a section whose first answer came before it was made (an earlier screen's).
    bool takeEarlierAnswer();

protected:
    void setBody(QWidget *body);
    void showProblem(const std::exception_ptr &error);
    void showLoading();
    virtual void retry() = 0;
    // Given each state of the section's report: its answer's planningSequence, 0 for none.
    void took(quint64 answeredAt);
    ProviderContainer &_container;
    std::vector<ProviderSubscription> _subs;

private:
    QString _kind;
    QVBoxLayout *_bodyBox;
    QWidget *_body = nullptr;
    bool _took = false;
    bool _earlierAnswer = false;
    quint64 _madeAt;
};

QWidget *sprintBurndownSection(ProviderContainer &container, const work::Sprint &sprint,
                               const std::optional<work::Project> &project, bool compact, QWidget *parent);
QWidget *velocitySection(ProviderContainer &container, const QString &projectId,
                         const std::optional<work::Project> &project, bool compact, QWidget *parent);
QWidget *releaseBurnUpSection(ProviderContainer &container, const work::Release &release,
                              const std::optional<work::Project> &project, bool compact, QWidget *parent);

class ReportsTab : public QWidget {
public:
    ReportsTab(ProviderContainer &container, QString projectId, QWidget *parent);
    ~ReportsTab() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    // The reports are the server's and change without telling (the nightly figures): a section
    // showing an answer fetched for an earlier screen (the Sprints tab, the last visit) fetches it
    // again once, and a window activated on a later day fetches them all again.
    void refreshSections();
    QDate today() const;
    QDate _fetchedOn;
    ProviderContainer &_container;
    QString _projectId;
    std::optional<work::Project> _project;
    bool _projectLoaded = false;
    QList<work::Sprint> _sprints;
    QList<work::Release> _releases;
    std::optional<QString> _selectedSprint;
    std::optional<QString> _selectedRelease;
    std::optional<bool> _builtCompact;
    QString _builtSignature;
    std::vector<ProviderSubscription> _subs;
    std::vector<QMetaObject::Connection> _links;
    QScrollArea *_scroll;
    QWidget *_content = nullptr;
    std::unique_ptr<PlanningFeedHold> _hold;
    PlanningKeepAlive _keep;
};

}  // namespace vantery::planning
