#pragma once

// The member's choice of how GIFs play, on the preferences page.

#include <QtWidgets/QWidget>
#include <memory>

class QRadioButton;

namespace vantery::gifs {

class GifAutoplayController;

class GifAutoplaySettingTile : public QWidget {
    Q_OBJECT
public:
    explicit GifAutoplaySettingTile(std::shared_ptr<GifAutoplayController> controller, QWidget *parent = nullptr);
    void setController(std::shared_ptr<GifAutoplayController> controller);

private:
    void refresh();
    std::shared_ptr<GifAutoplayController> _controller;
    QMetaObject::Connection _changed;
    QList<QRadioButton *> _rows;
};

}  // namespace vantery::gifs
