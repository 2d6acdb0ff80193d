#pragma once

// What a member changes on one of their sessions, from its tile: its permissions (adding one
// asks for the second factor), its capability tags, and the subscriptions it runs on its own.
// Also the pieces those screens share: running an agents call under the second-factor step-up,
// the scope checklist, the capability chooser, and a dialog that is a full-width sheet on
// narrow windows.

#include <QCoroTask>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/features/agents/domain/agent_records.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vantery {
class NeedsConnection;
}

namespace vantery::agents {

// Runs an agents call; when the service asks for the second factor and `context` is still
// shown, asks for an authenticator code and runs it once more. False when the member did not
// complete the step-up; any other failure propagates.
QCoro::Task<bool> withAgentsStepUp(QPointer<QWidget> context, ProviderContainer *container,
                                   std::function<QCoro::Task<void>()> call, QString body = {});

// A dialog of its own, keyed `key` + "-dialog" on a window at least 600 px wide and
// `key` + "-sheet" (the window's whole width) on a narrower one.
QDialog *agentSheetOrDialog(QWidget *context, const QString &key, const QString &title);
inline constexpr int kAgentSheetBelow = 600;
// The most capability tags a session's editor takes.
inline constexpr int kAgentCapabilitiesMax = 20;

// One checkbox row per scope, keyed prefix + "-scope-" + wire; a scope another ticked scope
// implies shows ticked, locked and "Included with another permission."; the sensitive warning
// and, with nothing ticked, "Choose at least one permission.".
class AgentScopeChecklist final : public QWidget {
    Q_OBJECT
public:
    AgentScopeChecklist(QString keyPrefix, std::function<void(AgentScope, bool)> changed, QWidget *parent = nullptr);
    void set(const QSet<AgentScope> &chosen, bool enabled);

private:
    QString _prefix;
    std::function<void(AgentScope, bool)> _changed;
    QVBoxLayout *_rows = nullptr;
};

void showEditAgentSessionScopes(QWidget *context, ProviderContainer *container, const AgentSession &session);

// The capability tags chooser: the presets, the chosen and (without a suggestion label) the
// suggested tags as chips; with a label the suggestions head their own group; a field adds a
// tag of one's own; at the limit unchosen chips and the field are off. It never keeps the set:
// every change goes to `changed`, and the owner sets the new set back.
class AgentCapabilityChooser final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString keyPrefix;
        QSet<QString> chosen;
        std::function<void(QSet<QString>)> changed;
        QStringList suggested;
        QString suggestionLabel;  // empty: suggestions join the main group
        QStringList presets;
        int maximum = 20;
        bool enabled = true;
    };
    explicit AgentCapabilityChooser(Config config, QWidget *parent = nullptr);
    void setChosen(QSet<QString> chosen);
    void setEnabledChooser(bool enabled);
    const QSet<QString> &chosen() const { return _config.chosen; }
    // Adds the field's tag; false (and the problem shown) when it is no tag or at the limit.
    bool addTyped();

private:
    void rebuild();
    void showProblem(const QString &text);

    Config _config;
    QWidget *_chips = nullptr;
    QLineEdit *_field = nullptr;
    QPushButton *_add = nullptr;
    QLabel *_helper = nullptr;
    QLabel *_problem = nullptr;
};
// The eleven preset tags, in display order.
const QStringList &agentPresetCapabilities();
// The tags in display order: presets first in their order, then the rest sorted.
QStringList agentCapabilityDisplayOrder(const QStringList &tags);

// A session tile's capabilities: its confirmed tags, for a live session the detected ones it
// may confirm with one press, or "No capabilities confirmed".
class AgentSessionCapabilities final : public QWidget {
    Q_OBJECT
public:
    AgentSessionCapabilities(ProviderContainer &container, AgentSession session, QWidget *parent = nullptr);

private:
    ProviderContainer &_container;
    AgentSession _session;
    ProviderSubscription _link;
};

enum class AgentCapabilitiesSave { saved, gone, failed };
QCoro::Task<AgentCapabilitiesSave> saveAgentSessionCapabilities(QPointer<QWidget> context, ProviderContainer *container,
                                                                AgentSession session, QStringList tags);
void showEditAgentSessionCapabilities(QWidget *context, ProviderContainer *container, const AgentSession &session);

// "Subscriptions (n)" on an active session's tile; opens its subscriptions.
class AgentSubscriptionsButton final : public QWidget {
    Q_OBJECT
public:
    AgentSubscriptionsButton(ProviderContainer &container, AgentSession session, QWidget *parent = nullptr);

private:
    void refresh();
    ProviderContainer &_container;
    AgentSession _session;
    QPushButton *_button = nullptr;
    NeedsConnection *_wrapper = nullptr;
    std::vector<ProviderSubscription> _subs;
};
void showAgentSubscriptions(QWidget *context, ProviderContainer *container, const AgentSession &session);

}  // namespace vantery::agents
