#include "vantery/features/orgs_admin/presentation/admin_kit.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/form_kit.h"

namespace vantery {

QScrollArea *plainScrollArea(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

QLabel *sectionHeading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setContentsMargins(16, 16, 16, 4);
    followTheme(label, [](QWidget *w) {
        w->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600; color: %1;")
                             .arg(AppTheme::resolve(w)->color(ColorRole::primary).name()));
    });
    return label;
}

}  // namespace vantery
