#pragma once

#include <QtCore/QObject>
#include <QtGui/QRgb>
#include <functional>

#include "vantery/core/theme/theme.h"

namespace vantery {

enum class ThemeMode { system, light, dark };

// Holds the organisation's seed and the user's mode and keeps the application styled
// with the matching theme: every change restyles every open window at once. The root
// view owns one.
class AppThemeController : public QObject {
    Q_OBJECT
public:
    // `systemIsDark` answers the desktop's dark-mode preference; by default it is read
    // from the platform palette as it was before the app styled itself.
    explicit AppThemeController(std::function<bool()> systemIsDark = {}, QObject *parent = nullptr);

    void setSeed(QRgb seed);
    // The organisation's stored colour text; none or an invalid text means the default.
    void setThemeColor(const std::optional<QString> &themeColor);
    void setMode(ThemeMode mode);
    // Re-reads the desktop preference (the root view calls it on a platform theme change).
    void refreshSystemMode();

    QRgb seed() const { return _seed; }
    ThemeMode mode() const { return _mode; }
    bool isDark() const;
    ThemePtr current() const;

Q_SIGNALS:
    void themeChanged();

private:
    void apply();
    std::function<bool()> _systemIsDark;
    bool _systemDark = false;
    QRgb _seed;
    ThemeMode _mode = ThemeMode::system;
};

// The platform palette's verdict: dark when its window is darker than its text.
bool paletteLooksDark(const QPalette &palette);

}  // namespace vantery
