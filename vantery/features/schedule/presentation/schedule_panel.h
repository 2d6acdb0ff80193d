#pragma once

// The schedule's side panel: people to show or hide, the viewer's own working hours and time
// off, and the organisation's upcoming holidays, each row with its sync marker.

#include <QtWidgets/QScrollArea>
#include <optional>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/schedule/domain/schedule_records.h"

class QVBoxLayout;

namespace vantery::schedule {

// Nothing for a synced row; a quiet pending icon; for a failed write a menu to retry or discard.
QWidget *scheduleSyncMarker(ProviderContainer &container, const QString &rowId, std::optional<ScheduleRowSync> state,
                            QWidget *parent);

class SchedulePanel : public QScrollArea {
    Q_OBJECT
public:
    explicit SchedulePanel(ProviderContainer &container, QWidget *parent = nullptr);

    // Builds the rows again from the providers (they call it on every change).
    void rebuild();

private:
    void scheduleRebuild();

    ProviderContainer &_container;
    QWidget *_content = nullptr;
    QVBoxLayout *_column = nullptr;
    bool _pending = false;
    std::vector<ProviderSubscription> _subs;
};

}  // namespace vantery::schedule
