#pragma once

#include <QtCore/QString>
#include <optional>

namespace vantery {

// The remembered layout of a screen's list pane: its width (none: the preferred width)
// and whether it is collapsed. Kept under "list_pane." + the screen id.
struct ListPaneLayout {
    std::optional<double> width;
    bool collapsed = false;
    bool operator==(const ListPaneLayout &) const = default;

    bool isDefault() const { return !width && !collapsed; }
    static ListPaneLayout parse(const std::optional<QString> &text);
    QString toJson() const;
    static QString prefsKey(const QString &id) { return QStringLiteral("list_pane.") + id; }
};

// The resizable split's numbers, shared by the widget and its tests.
struct ListPaneSizing {
    static constexpr double kMinWidth = 220;
    static constexpr double kMaxWidth = 480;
    static constexpr double kCollapseBelow = 120;
    static constexpr double kStep = 16;
    static constexpr double kCollapsedGap = 16;

    // Half the available width, at most 480, at least 220.
    static double maxListWidth(double available);
    // What a drag that ended at `x` stores: none within 0.5 of the preferred width, else
    // the whole number.
    static std::optional<double> widthToKeep(double x, double preferred);
    // The layout stored when a drag ends.
    static ListPaneLayout afterDrag(double dragWidth, double dragStartWidth, double preferred, double available);
};

}  // namespace vantery
