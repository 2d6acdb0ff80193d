/*
 * Turns a drawn panel width into a storable one and back, and holds the current choice as
 * controller state. The controller starts from the parsed preference; set() publishes a new value
 * first and then writes or removes the key, so a missing key stands for the default width.
 */
#include "vantery/features/conversation/application/side_panel_width.h"

#include <cmath>

#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"

namespace vantery {

double SidePanelSizing::maxWidth(double available) {
    // A space of 1000 leaves 1000 - 1 - 400 = 599; a space of 700 would leave 299, so kMin wins
    // and the timeline gets less than kTimelineMin.
    return std::max(kMin, available - kDivider - kTimelineMin);
}

double SidePanelSizing::clamp(double width, double maxWidth) {
    // std::clamp is undefined when the upper bound is below the lower, so a small maxWidth is
    // raised to kMin first.
    return std::clamp(width, kMin, std::max(kMin, maxWidth));
}

std::optional<double> SidePanelSizing::widthToKeep(double width) {
    // 380.4 gives none, while 380.5 is kept as 381.
    if (std::abs(width - kDefault) < 0.5) return std::nullopt;
    return std::round(width);  // halves away from zero
}

std::optional<double> SidePanelSizing::parse(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

QString SidePanelSizing::format(double width) { return QString::number(width, 'f', 1); }

SidePanelWidthController::SidePanelWidthController(std::shared_ptr<PrefsStore> prefs)
    : Controller(prefs ? SidePanelSizing::parse(prefs->getString(SidePanelSizing::kPrefKey)) : std::nullopt),
      _prefs(std::move(prefs)) {}

QCoro::Task<void> SidePanelWidthController::set(std::optional<double> width) {
    if (width == state()) co_return;
    setState(width);
    if (!_prefs) co_return;
    // The local copy keeps the store alive across the await even if this controller is destroyed
    // meanwhile.
    std::shared_ptr<PrefsStore> prefs = _prefs;
    if (width) {
        auto write = prefs->setString(SidePanelSizing::kPrefKey, SidePanelSizing::format(*width));
        co_await std::move(write);
    } else {
        auto remove = prefs->remove(SidePanelSizing::kPrefKey);
        co_await std::move(remove);
    }
}

const Provider<std::shared_ptr<SidePanelWidthController>> sidePanelWidthProvider(
    QStringLiteral("sidePanelWidthProvider"),
    [](Ref &ref) { return std::make_shared<SidePanelWidthController>(ref.watch(prefsStoreProvider)); },
    ProviderLifetime::KeepAlive);

}  // namespace vantery
