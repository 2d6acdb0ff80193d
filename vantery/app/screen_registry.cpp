/*
 * Maps a route's screen name to the factory that builds it. Both kinds of factory are stored in
 * the parented form, so building is one lookup, with a labelled placeholder when the name is
 * unknown.
 */
#include "vantery/app/screen_registry.h"

#include <QtCore/QHash>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace vantery {

namespace {
// Created on first use, so registration works however early it is called.
QHash<QString, ParentedScreenFactory> &factories() {
    static QHash<QString, ParentedScreenFactory> map;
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

void registerScreen(const QString &name, ScreenFactory factory) {
    // The wrapped factory knows no parent, so the screen is reparented afterwards; a null screen
    // is passed on as null.
    factories().insert(
        name, [factory = std::move(factory)](const RouteMatch &match, ProviderContainer &container, QWidget *parent) {
            QWidget *screen = factory(match, container);
            if (screen && parent) screen->setParent(parent);
            return screen;
        });
}

void registerScreen(const QString &name, ParentedScreenFactory factory) {
    // Inserting a name again replaces its earlier factory.
    factories().insert(name, std::move(factory));
}

bool hasScreen(const QString &name) { return factories().contains(name); }

// Looks up match.screen, not the location, so several locations can share a factory.
QWidget *buildScreen(const RouteMatch &match, ProviderContainer &container, QWidget *parent) {
    auto it = factories().constFind(match.screen);
    if (it != factories().constEnd()) {
        return (*it)(match, container, parent);
    }
    QWidget *screen = placeholder(match);
    if (parent) screen->setParent(parent);
    return screen;
}

}  // namespace vantery
