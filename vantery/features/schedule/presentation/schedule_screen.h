#pragma once

// The Schedule section: everyone's working hours, time off and holidays on a day, week or
// month calendar, with the side panel inline on wide windows.

#include <QtWidgets/QWidget>
#include <vector>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/schedule/presentation/schedule_calendar.h"

class QLabel;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace vantery {
class ShellAppBar;
}

namespace vantery::schedule {

class SchedulePanel;

class ScheduleScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInlinePanelWidth = 1100;
    static constexpr int kPanelWidth = 300;

    explicit ScheduleScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ShellAppBar *appBar() const { return _bar; }

    ScheduleCalendarView *calendar() const { return _calendar; }
    // How many times the events were rebuilt (tests: at most once per turn of the loop).
    int syncCount() const { return _syncs; }
    void setView(ScheduleView view, std::optional<QDate> day = std::nullopt);
    QString nameOf(const QString &userId) const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void scheduleSync();
    void sync();
    void onRangeChanged();
    void updateLayout();
    void updateTitle();
    void openAddMenu();
    void openPanelSheet();
    void traceAdd();

    ProviderContainer &_container;
    ShellAppBar *_bar = nullptr;
    QWidget *_panelAction = nullptr;
    QWidget *_toolbar = nullptr;
    QToolButton *_today = nullptr;
    QLabel *_title = nullptr;
    QWidget *_progress = nullptr;
    QWidget *_segments = nullptr;
    QToolButton *_viewMenu = nullptr;
    std::vector<QPushButton *> _viewButtons;
    SchedulePanel *_panel = nullptr;
    QWidget *_panelDivider = nullptr;
    ScheduleCalendarView *_calendar = nullptr;
    QStackedWidget *_body = nullptr;
    QWidget *_error = nullptr;
    QToolButton *_add = nullptr;
    bool _syncPending = false;
    bool _started = false;
    int _syncs = 0;
    QHash<QString, int> _hues;  // one colour map for every tile
    int _firstDayOfWeek = 0;
    std::optional<QString> _membersOrg;
    std::vector<ProviderSubscription> _subs;
    std::vector<ProviderSubscription> _memberSubs;
};

}  // namespace vantery::schedule
