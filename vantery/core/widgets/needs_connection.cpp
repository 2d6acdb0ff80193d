#include "vantery/core/widgets/needs_connection.h"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/theme/theme_roles.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

NeedsConnection::NeedsConnection(QWidget *child, NeedsConnectionHint hint, QWidget *parent)
    : QWidget(parent), _child(child), _hint(hint) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Offline disables the holder, not the control: the control keeps its own enable rule,
    // and online it is exactly as its owner set it, before or after wrapping.
    _holder = new QWidget(this);
    auto *held = new QVBoxLayout(_holder);
    held->setContentsMargins(0, 0, 0, 0);
    held->addWidget(child);
    column->addWidget(_holder);
    _caption = new QLabel(this);
    _caption->setVisible(false);
    column->addWidget(_caption);
    setConnectivity(ConnectivityState::online);
}

NeedsConnection *NeedsConnection::around(const QWidget *child) {
    QWidget *holder = child ? child->parentWidget() : nullptr;
    auto *wrapper = holder ? qobject_cast<NeedsConnection *>(holder->parentWidget()) : nullptr;
    return wrapper && wrapper->child() == child ? wrapper : nullptr;
}

void NeedsConnection::setConnectivity(ConnectivityState state) {
    _offline = state == ConnectivityState::offline;
    const QString text = AppLocalizations::of(this).localDataNeedsConnection();
    setObjectName(_offline ? QStringLiteral("needs-connection") : QString());
    if (_offline) {
        auto *dim = new QGraphicsOpacityEffect(_child);
        dim->setOpacity(0.38);
        _child->setGraphicsEffect(dim);
    } else {
        _child->setGraphicsEffect(nullptr);
    }
    // Disabling takes the control out of pointer input and of the focus chain.
    _child->setAttribute(Qt::WA_TransparentForMouseEvents, _offline);
    _holder->setEnabled(!_offline);
    if (_offline && _child->hasFocus()) _child->clearFocus();
    const bool tooltip = _offline && _hint == NeedsConnectionHint::tooltip;
    setToolTip(tooltip ? text : QString());
    _caption->setText(text);
    _caption->setVisible(_offline && _hint == NeedsConnectionHint::caption);
    setKitLook(_caption, "caption");
}

}  // namespace vantery
