#pragma once

// Small pieces the administration screens share.

#include <QtCore/QString>

class QLabel;
class QScrollArea;
class QWidget;

namespace vantery {

// A frameless vertical scroller over `content` that lets the page's background show through.
QScrollArea *plainScrollArea(QWidget *content, QWidget *parent);
// A list section's heading in the primary colour.
QLabel *sectionHeading(const QString &text, QWidget *parent);

}  // namespace vantery
