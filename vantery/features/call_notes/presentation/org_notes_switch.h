#pragma once

// The organisation's "Meeting notes" switch, for its owners and admins: allows or forbids notes
// in every call of the organisation. Turning it off asks first (it stops the notes that are on);
// either change runs under the second-factor step-up. A change keeps showing the value it set
// while this view lives. Keys: "notes-<org>", "org-notes-switch", "org-notes-off-dialog",
// "confirm-org-notes-off"; toast "org-notes-saved".

#include <QCoroTask>
#include <QtWidgets/QWidget>

#include <optional>

#include "vantery/core/models/orgs/org_models.h"
#include "vantery/core/providers/provider_container.h"

class QVBoxLayout;

namespace vantery {
class NeedsConnection;
class SwitchButton;
}

namespace vantery::calls {

class OrgNotesSwitch : public QWidget {
    Q_OBJECT
public:
    OrgNotesSwitch(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    bool busy() const { return _busy; }
    // The value shown, none while loading or failed.
    std::optional<bool> shown() const;
    // One change as the switch runs it (for tests); completes when it ended.
    QCoro::Task<void> set(bool value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void refresh();

    ProviderContainer &_container;
    OrgMembership _membership;
    bool _busy = false;
    std::optional<bool> _pending;
    QVBoxLayout *_column = nullptr;
    QWidget *_body = nullptr;
    SwitchButton *_switch = nullptr;
    NeedsConnection *_wrapper = nullptr;
    std::optional<int> _shownKind;
    ProviderSubscription _value;
    ProviderSubscription _link;
};

}  // namespace vantery::calls
