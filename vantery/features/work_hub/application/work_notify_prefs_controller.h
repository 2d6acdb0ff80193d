#pragma once

// The user's work notification switches, read from the server while a screen shows them and
// changed optimistically: a failed save puts the previous switches back.

#include <QCoroTask>
#include <exception>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"
#include "vantery/features/work_hub/domain/work_notify_prefs.h"

namespace vantery::projects {
class WorkNotifyRemote;
}

namespace vantery::work_hub {

struct WorkNotifyPrefsState {
    std::optional<WorkNotifyPrefs> prefs;
    bool needsConnection = false;   // offline: nothing was read
    std::exception_ptr error;       // the read failed
    bool loading() const { return !prefs && !needsConnection && !error; }
};

class WorkNotifyPrefsController final : public Controller<WorkNotifyPrefsState>,
                                        public std::enable_shared_from_this<WorkNotifyPrefsController> {
public:
    // Without a user the switches are all on; offline nothing is read.
    WorkNotifyPrefsController(std::shared_ptr<projects::WorkNotifyRemote> remote, bool signedIn, bool offline);
    // Reads the switches when they are to be read (the provider calls it once it holds the object).
    void start();
    // Reads again (the retry of a failed read).
    void reload();
    // Publishes the change at once, then saves; a failure restores the previous switches and
    // reaches the caller. Offline: WorkNeedsConnection and nothing changes.
    QCoro::Task<void> set(WorkNotifyGroup group, WorkNotifyChannel channel, bool on);

private:
    static QCoro::Task<void> load(std::weak_ptr<WorkNotifyPrefsController> self,
                                  std::shared_ptr<projects::WorkNotifyRemote> remote, int generation);
    std::shared_ptr<projects::WorkNotifyRemote> _remote;
    bool _signedIn;
    bool _offline;
    int _generation = 0;
};

extern const Provider<std::shared_ptr<WorkNotifyPrefsController>> workNotifyPrefsProvider;

}  // namespace vantery::work_hub
