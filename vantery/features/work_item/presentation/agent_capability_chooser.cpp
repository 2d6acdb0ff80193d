/*
 * Lets the user pick capability tags from a grid of checkable chips or type a new one. A chip
 * press and an accepted typed tag both end in toggle(), which normalizes the new list, reports it
 * through the changed callback and then stores it with setChosen(). Storing redraws the chips and
 * the enabled states from _config. An owner may call setChosen() directly, which redraws without
 * reporting back.
 */
#include "vantery/features/work_item/presentation/agent_capability_chooser.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/features/agents/domain/agent_capabilities.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery::work {

AgentCapabilityChooser::AgentCapabilityChooser(Config config, QWidget *parent)
    : QWidget(parent), _config(std::move(config)) {
    setObjectName(_config.keyPrefix + QStringLiteral("-capabilities"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _chips = new QWidget(this);
    // Installs itself as the layout of _chips; rebuild() casts that layout back to a grid, so it
    // must stay a QGridLayout.
    new QGridLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_chips);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _field = new QLineEdit(this);
    fieldNeedNotKeep(_field, "a value: a capability's short tag, a chip once added");
    _field->setObjectName(_config.keyPrefix + QStringLiteral("-cap-field"));
    _field->setMaxLength(64);
    // Read by what they do: the field is no unnamed stop, the button more than its "+".
    const AppLocalizations l = AppLocalizations::of(parent ? parent : this);
    _field->setAccessibleName(l.agentsCapabilitiesAddLabel());
    _add = new QPushButton(this);
    _add->setObjectName(_config.keyPrefix + QStringLiteral("-cap-add"));
    _add->setText(QStringLiteral("+"));
    _add->setAccessibleName(l.agentsCapabilitiesAdd());
    _add->setToolTip(l.agentsCapabilitiesAdd());
    connect(_field, &QLineEdit::returnPressed, this, [this] { addTyped(); });
    connect(_field, &QLineEdit::textChanged, this, [this] { _problem->hide(); });
    connect(_add, &QPushButton::clicked, this, [this] { addTyped(); });
    row->addWidget(_field, 1);
    row->addWidget(_add);
    column->addLayout(row);
    _problem = new QLabel(this);
    _problem->setObjectName(_config.keyPrefix + QStringLiteral("-cap-problem"));
    _problem->setWordWrap(true);
    setColorRole(_problem, RolePart::text, ColorRole::error);
    _problem->hide();
    column->addWidget(_problem);
    rebuild();
}

void AgentCapabilityChooser::setChosen(QStringList chosen) {
    _config.chosen = std::move(chosen);
    rebuild();
}

// The tag is taken out before the limit is tested, so a chosen tag does not count against itself.
// With a maximum of 10 and 10 chosen, turning one of them on again sees 9 and passes, while an
// eleventh returns with nothing changed or reported.
void AgentCapabilityChooser::toggle(const QString &tag, bool on) {
    QStringList next = _config.chosen;
    next.removeAll(tag);
    if (on) {
        if (next.size() >= _config.maximum) return;
        next << tag;
    }
    next = agents::normalizeAgentCapabilities(next);
    if (_config.changed) _config.changed(next);
    setChosen(next);
}

bool AgentCapabilityChooser::addTyped() {
    const AppLocalizations l = AppLocalizations::of(this);
    const std::optional<agents::AgentCapabilityProblem> problem = agents::agentCapabilityProblem(_field->text());
    if (problem) {
        // An empty entry is refused without a message; the other problems get a text.
        if (*problem != agents::AgentCapabilityProblem::empty) {
            _problem->setText(*problem == agents::AgentCapabilityProblem::tooLong
                                  ? l.agentsCapabilitiesTooLong(agents::kAgentCapabilityMaxLength)
                                  : l.agentsCapabilitiesInvalid());
            _problem->show();
        }
        return false;
    }
    const QString tag = *agents::normalizeAgentCapability(_field->text());
    if (!_config.chosen.contains(tag) && _config.chosen.size() >= _config.maximum) return false;
    // Kept among the suggestions so that the tag still has a chip after it is unchecked.
    if (!_config.suggested.contains(tag) && !_config.presets.contains(tag)) _config.suggested << tag;
    _field->clear();
    toggle(tag, true);
    return true;
}

void AgentCapabilityChooser::rebuild() {
    auto *grid = static_cast<QGridLayout *>(_chips->layout());
    while (QLayoutItem *item = grid->takeAt(0)) {
        // Deletion is deferred because this often runs inside the toggled signal of one of these
        // chips.
        if (QWidget *w = item->widget()) w->deleteLater();
        delete item;
    }
    const QStringList offered = agents::normalizeAgentCapabilities(_config.presets + _config.suggested + _config.chosen);
    const bool full = _config.chosen.size() >= _config.maximum;
    constexpr int kPerRow = 4;
    int index = 0;
    for (const QString &tag : offered) {
        auto *chip = new QPushButton(tag, _chips);
        chip->setObjectName(_config.keyPrefix + QStringLiteral("-cap-") + tag);
        chip->setCheckable(true);
        const bool on = _config.chosen.contains(tag);
        // Set before the connect below, or drawing a chosen chip would itself call toggle().
        chip->setChecked(on);
        // At the limit the chosen chips stay usable, so that one can be unchecked to make room.
        chip->setEnabled(_config.enabled && (on || !full));
        connect(chip, &QPushButton::toggled, this, [this, tag](bool checked) { toggle(tag, checked); });
        // Fills rows from the left: with 4 to a row, index 5 lands in row 1, column 1.
        grid->addWidget(chip, index / kPerRow, index % kPerRow);
        ++index;
    }
    _field->setEnabled(_config.enabled && !full);
    _add->setEnabled(_config.enabled && !full);
}

}  // namespace vantery::work
