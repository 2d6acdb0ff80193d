#include "vantery/app/screen_registry.h"

#include <QtCore/QHash>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace vantery {

namespace {
QHash<QString, ScreenFactory> &factories() {
    static QHash<QString, ScreenFactory> map;
    return map;
}

// Until its feature exists, a route shows a placeholder that names its screen.
QWidget *placeholder(const RouteMatch &match) {
    auto *screen = new QWidget;
    screen->setObjectName(QStringLiteral("placeholder-") + match.screen);
    auto *layout = new QVBoxLayout(screen);
    auto *label = new QLabel(match.screen + QStringLiteral("\n") + match.location, screen);
    label->setObjectName(QStringLiteral("placeholder-label"));
    label->setAlignment(Qt::AlignCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(label);
    return screen;
}
}  // namespace

void registerScreen(const QString &name, ScreenFactory factory) { factories().insert(name, std::move(factory)); }

QWidget *buildScreen(const RouteMatch &match, ProviderContainer &container) {
    auto it = factories().constFind(match.screen);
    if (it != factories().constEnd()) {
        return (*it)(match, container);
    }
    return placeholder(match);
}

}  // namespace vantery
