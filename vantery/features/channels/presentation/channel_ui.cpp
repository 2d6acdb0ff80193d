/*
 * Wraps controls so that they follow the connection, and colours labels and widgets from the
 * theme. The colour helpers read the theme once, at the call, and store the result in the widget's
 * palette.
 */
#include "vantery/features/channels/presentation/channel_ui.h"

#include <QtCore/QPointer>

#include "vantery/core/connectivity/connectivity_controller.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme.h"
#include "vantery/core/widgets/needs_connection.h"

namespace vantery::channels {

QWidget *guardOnline(ProviderContainer &container, QWidget *control, std::vector<ProviderSubscription> &subs) {
    auto *guard = new NeedsConnection(control, NeedsConnectionHint::tooltip, control->parentWidget());
    // Sets the state known now; the subscription below brings the later ones. Its QPointer covers
    // a guard deleted while `subs` still holds the subscription.
    guard->setConnectivity(container.read(connectivityProvider));
    QPointer<NeedsConnection> weak(guard);
    subs.push_back(container.listen<ConnectivityState>(connectivityProvider, [weak](const ConnectivityState &state) {
        if (weak) weak->setConnectivity(state);
    }));
    return guard;
}

void mute(QWidget *label, int px) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, AppTheme::of(label)->color(ColorRole::onSurfaceVariant));
    label->setPalette(p);
    // Zero or less keeps the label's own font size.
    if (px > 0) {
        QFont f = label->font();
        f.setPixelSize(px);
        label->setFont(f);
    }
}

}  // namespace vantery::channels

namespace vantery::channels {

void useSurface(QWidget *widget) {
    QPalette p = widget->palette();
    const QColor surface = AppTheme::of(widget)->color(ColorRole::surface);
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::WindowText, AppTheme::of(widget)->color(ColorRole::onSurface));
    p.setColor(QPalette::Text, AppTheme::of(widget)->color(ColorRole::onSurface));
    widget->setPalette(p);
    // Without this a plain child widget leaves its Window colour unpainted.
    widget->setAutoFillBackground(true);
}

}  // namespace vantery::channels
