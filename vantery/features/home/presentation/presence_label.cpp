/*
 * Shows a presence dot beside its text in one row and hides itself when there is no input. The
 * constructor builds the row with the text alone and hands over to setInput, which swaps the dot
 * and refreshes text and colour on every call.
 */
#include "vantery/features/home/presentation/presence_label.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "vantery/l10n/app_formats.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

PresenceLabel::PresenceLabel(const QString &userId, std::optional<PresenceLabelInput> input, QWidget *parent)
    : QWidget(parent), _userId(userId) {
    setObjectName(QStringLiteral("presence-label"));
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(6);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("presence-label-") + userId);
    QFont f = _label->font();
    f.setPixelSize(12);
    _label->setFont(f);
    _row->addWidget(_label, 1);
    setInput(std::move(input));
}

// The back time is dropped on do-not-disturb, even when one is given.
QString PresenceLabel::textOf(const AppLocalizations &l10n, const PresenceLabelInput &input) {
    if (input.dnd || !input.backText) return input.dotLabel;
    return l10n.statusJoined(input.dotLabel, *input.backText);
}

// Deletes the previous dot first, so each input needs a dot of its own, never the one already on
// show.
void PresenceLabel::setInput(std::optional<PresenceLabelInput> input) {
    delete _dot;
    _dot = nullptr;
    setVisible(input.has_value());
    if (!input) return;
    _dot = input->dot;
    if (_dot) {
        _dot->setParent(this);
        // The text has been in the row since construction, so index 0 puts the dot before it.
        _row->insertWidget(0, _dot, 0, Qt::AlignVCenter);
    }
    _label->setText(textOf(AppFormats::of(parentWidget() ? parentWidget() : this).l10n(), *input));
    QPalette p = _label->palette();
    p.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
    _label->setPalette(p);
}

}  // namespace vantery
