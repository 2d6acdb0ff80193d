/*
 * Builds a fixed skeleton once, a title row above a body column, and hands its two inner layouts
 * to the owner to fill. Clearing empties those layouts but keeps them, along with the title and
 * summary, so pointers to them stay valid for refilling.
 */
#include "vantery/features/work_item/presentation/item_section_frame.h"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>

#include "vantery/core/theme/app_theme.h"
#include "vantery/core/widgets/button_accessible.h"

namespace vantery::work {

namespace {
void emptyLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so the widget is hidden now; otherwise it would
            // stay painted beside its replacements.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item: it has to be emptied before the delete below, or its
        // widgets would stay behind as children of the frame.
        if (QLayout *inner = item->layout()) emptyLayout(inner);
        delete item;
    }
}
}  // namespace

// The key also names the labels, so "item-section-subtasks" gives "item-section-subtasks-title"
// and "item-section-subtasks-summary" for lookups.
ItemSectionFrame::ItemSectionFrame(const QString &key, QWidget *parent) : QWidget(parent) {
    setObjectName(key);
    setAccessibleRole(this, QAccessible::Grouping);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(4);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    _title = new QLabel(this);
    _title->setObjectName(key + QStringLiteral("-title"));
    QFont f = _title->font();
    f.setBold(true);
    _title->setFont(f);
    _title->setTextFormat(Qt::PlainText);
    setAccessibleRole(_title, QAccessible::Heading);
    row->addWidget(_title);
    _summary = new QLabel(this);
    _summary->setObjectName(key + QStringLiteral("-summary"));
    QPalette pal = _summary->palette();
    pal.setColor(QPalette::WindowText, AppTheme::resolve(this)->color(ColorRole::onSurfaceVariant));
    _summary->setPalette(pal);
    _summary->hide();
    row->addWidget(_summary);
    row->addStretch(1);
    _actions = new QHBoxLayout;
    _actions->setSpacing(4);
    row->addLayout(_actions);
    column->addLayout(row);
    _body = new QVBoxLayout;
    _body->setSpacing(2);
    column->addLayout(_body);
}

void ItemSectionFrame::setTitle(const QString &title) {
    _title->setText(title);
    // A reader finds the section as a group of that name, its title as a heading.
    setAccessibleName(title);
}

void ItemSectionFrame::setSummary(const QString &summary) {
    _summary->setText(summary);
    _summary->setVisible(!summary.isEmpty());
}

void ItemSectionFrame::clear() {
    emptyLayout(_actions);
    emptyLayout(_body);
}

}  // namespace vantery::work
