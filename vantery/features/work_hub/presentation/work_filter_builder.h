#pragma once

// The organisation-wide filter builder: every condition of a work filter as a section of chips
// or fields, offering only what fits the projects named so far and trimming the filter when
// they change. The date and number fields keep what was typed while it is not valid.

#include <QCoroTask>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/models/work/project_config.h"
#include "vantery/core/models/work/work_filter.h"
#include "vantery/core/models/work/work_planning.h"
#include "vantery/core/providers/provider_container.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vantery::work {
template <class T>
class WorkRowsWatch;
}

namespace vantery::work_hub {

// An "after" and a "before" field (keys prefix + "-after" / "-before"); each valid edit is
// reported, none while either field is invalid.
class WorkDateRangeFields final : public QWidget {
    Q_OBJECT
public:
    WorkDateRangeFields(const QString &keyPrefix, const std::optional<work::WorkDateRange> &range, QWidget *parent);
    // Rewrites both texts only when `range` differs from what they read now.
    void setRange(const std::optional<work::WorkDateRange> &range);
    QLineEdit *after() const { return _after; }
    QLineEdit *before() const { return _before; }
    QLabel *error() const { return _error; }

Q_SIGNALS:
    void changed(const std::optional<work::WorkDateRange> &range);

private:
    void edited();
    QLineEdit *_after;
    QLineEdit *_before;
    QLabel *_error;
};

// A minimum and a maximum ("12,5" reads 12.5); never rewritten from outside.
class WorkNumberRange final : public QWidget {
    Q_OBJECT
public:
    WorkNumberRange(const QString &keyPrefix, std::optional<double> min, std::optional<double> max, QWidget *parent);
    QLineEdit *min() const { return _min; }
    QLineEdit *max() const { return _max; }
    QLabel *error() const { return _error; }

Q_SIGNALS:
    void changed(std::optional<double> min, std::optional<double> max);

private:
    void edited();
    QLineEdit *_min;
    QLineEdit *_max;
    QLabel *_error;
};

class WorkFilterBuilder final : public QDialog {
    Q_OBJECT
public:
    WorkFilterBuilder(ProviderContainer &container, work::WorkFilter filter, QString orgId, QWidget *parent);
    ~WorkFilterBuilder() override;
    const work::WorkFilter &edited() const { return _filter; }
    // What Apply hands back: the edited filter with the trimmed text.
    work::WorkFilter built() const;
    QLabel *counter() const { return _count; }

private:
    void set(work::WorkFilter filter);
    // A field's report: the filter changes without rebuilding, so typing keeps its place.
    void setQuietly(work::WorkFilter filter);
    void build();
    void refreshCounter();
    void followSingleProject();

    ProviderContainer &_container;
    QString _orgId;
    work::WorkFilter _filter;
    QLineEdit *_text;
    QLabel *_count;
    QWidget *_sections = nullptr;
    std::unique_ptr<work::WorkRowsWatch<work::Project>> _projects;
    QHash<QString, work::ProjectConfig> _configs;
    QHash<QString, MemberProfile> _members;
    // Project id to its channel's name, from the loaded conversation list.
    QHash<QString, QString> _channelNames;
    // True when the names changed.
    bool readChannelNames();
    QList<work::Sprint> _sprints;
    QList<work::Release> _releases;
    QString _planningProject;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _configSubs;
    std::vector<ProviderSubscription> _planningSubs;
    bool _buildQueued = false;
};

// Opens the builder (at most 680 × 760); the built filter on Apply, none on Cancel or dismissal.
QCoro::Task<std::optional<work::WorkFilter>> showWorkFilterBuilder(QWidget *context, ProviderContainer *container,
                                                                  work::WorkFilter filter, QString orgId);

}  // namespace vantery::work_hub
