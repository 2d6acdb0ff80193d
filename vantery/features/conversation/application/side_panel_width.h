#pragma once

// The width of the conversation screen's side panel: one stored value for the whole app, kept
// in the preferences as a decimal text, and the rules that turn a drawn width into what is kept.

#include <QCoroTask>
#include <QtCore/QString>
#include <memory>
#include <optional>

#include "vantery/core/providers/controller.h"
#include "vantery/core/providers/provider.h"

namespace vantery {

class PrefsStore;

struct SidePanelSizing {
    static constexpr double kDefault = 380;
    static constexpr double kMin = 320;
    // What the timeline keeps beside the panel, plus the divider.
    static constexpr double kTimelineMin = 400;
    static constexpr double kDivider = 1;
    static inline const QString kPrefKey = QStringLiteral("side_panel.width");

    // The largest width for the space the conversation screen has; never below the minimum.
    static double maxWidth(double available);
    static double clamp(double width, double maxWidth);
    // None when the width is within half a pixel of the default, else rounded half away from zero.
    static std::optional<double> widthToKeep(double width);
    // A stored text as a width: none for no text, an unreadable, infinite, zero or negative number.
    static std::optional<double> parse(const std::optional<QString> &text);
    // "413.0" for 413.
    static QString format(double width);
};

class SidePanelWidthController final : public Controller<std::optional<double>> {
    Q_OBJECT
public:
    explicit SidePanelWidthController(std::shared_ptr<PrefsStore> prefs);
    // Stores a new width (none: the default); completes after the preference write.
    QCoro::Task<void> set(std::optional<double> width);

private:
    std::shared_ptr<PrefsStore> _prefs;
};

extern const Provider<std::shared_ptr<SidePanelWidthController>> sidePanelWidthProvider;

}  // namespace vantery
