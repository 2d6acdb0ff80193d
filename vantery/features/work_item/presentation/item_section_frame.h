#pragma once

// The frame of one section of an item's details: a title, an optional summary beside it, the
// section's actions at the end of the title row, and its body below.

#include <QtWidgets/QWidget>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace vantery::work {

class ItemSectionFrame final : public QWidget {
    Q_OBJECT
public:
    ItemSectionFrame(const QString &key, QWidget *parent = nullptr);
    void setTitle(const QString &title);
    void setSummary(const QString &summary);
    QHBoxLayout *actions() const { return _actions; }
    QVBoxLayout *body() const { return _body; }
    // Empties the actions and the body (their widgets are deleted later).
    void clear();
    QLabel *summary() const { return _summary; }

private:
    QLabel *_title = nullptr;
    QLabel *_summary = nullptr;
    QHBoxLayout *_actions = nullptr;
    QVBoxLayout *_body = nullptr;
};

}  // namespace vantery::work
