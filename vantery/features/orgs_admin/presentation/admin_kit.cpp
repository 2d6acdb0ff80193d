/*
 * Builds the scroll area and the heading with their styling already set, both as children of the
 * `parent` passed in.
 */
#include "vantery/features/orgs_admin/presentation/admin_kit.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/form_kit.h"
#include "vantery/core/theme/theme_roles.h"

namespace vantery {

QScrollArea *plainScrollArea(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // Has to come after setWidget(), which turns the content's background filling on; set earlier,
    // it would be undone and the content would cover the page behind it.
    content->setAutoFillBackground(false);
    return scroll;
}

QLabel *sectionHeading(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    label->setContentsMargins(16, 16, 16, 4);
    {
        QFont f = label->font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        label->setFont(f);
    }
    setColorRole(label, RolePart::text, ColorRole::primary);
    return label;
}

}  // namespace vantery
