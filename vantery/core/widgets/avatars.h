#pragma once

#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/models/profiles/deleted_user.h"
#include "vantery/core/theme/color_scheme.h"

namespace vantery {

// The one or two letters shown for a name without a picture: first letters of the first
// and last words, upper-cased; "?" for a blank name.
QString initialsOf(const QString &name);

// A round (or rounded-square) avatar: the picture when it loads, else white initials on a
// colour that is stable for the same key everywhere. The deleted-user id draws a person
// outline ("deleted-user-avatar") instead.
class InitialsAvatar : public QWidget {
    Q_OBJECT
public:
    InitialsAvatar(const QString &name, double radius, QWidget *parent = nullptr);

    static QRgb colorFor(const QString &key);

    void setName(const QString &name);
    void setColorKey(const std::optional<QString> &key);
    void setSquare(bool square);
    // A picture; a null image (failed to load) leaves the initials.
    void setImage(const QImage &image);

    QString initials() const { return initialsOf(_name); }
    QRgb background() const;
    bool showsDeletedUser() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateKey();
    QString _name;
    std::optional<QString> _colorKey;
    double _radius;
    bool _square = false;
    QImage _image;
};

// Icon avatars without pictures.
class ChannelAvatar : public QWidget {
    Q_OBJECT
public:
    ChannelAvatar(bool isPrivate, QWidget *parent = nullptr);
    bool isPrivate() const { return _private; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _private;
};

// A channel's lock or hash, drawn in `role` of the theme in force when painted.
class ChannelGlyph : public QWidget {
    Q_OBJECT
public:
    ChannelGlyph(bool isPrivate, ColorRole role, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _private;
    ColorRole _role;
};

class GroupAvatar : public QWidget {
    Q_OBJECT
public:
    GroupAvatar(double radius, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _radius;
};

}  // namespace vantery
