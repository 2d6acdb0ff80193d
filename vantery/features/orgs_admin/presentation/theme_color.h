#pragma once

// The organisation's theme colour: the settings tile, the picking dialog with its presets,
// code field and light and dark miniatures of the app.

#include <QCoroTask>
#include <QtGui/QRgb>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFrame>
#include <optional>

#include "vantery/core/providers/provider_container.h"
#include "vantery/core/models/orgs/org_models.h"

class QLabel;
class QPushButton;

namespace vantery {

class OutlinedTextField;

// A circle of the colour with a 1-unit outline.
class ColorDot : public QWidget {
    Q_OBJECT
public:
    ColorDot(QRgb color, int size, QWidget *parent = nullptr);
    void setColor(QRgb color);
    QRgb color() const { return _color; }
    QSize sizeHint() const override { return {_size, _size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRgb _color;
    int _size;
};

// One preset: a 40-unit circular button holding the colour, ringed when selected.
class ThemeColorSwatch : public QAbstractButton {
    Q_OBJECT
public:
    ThemeColorSwatch(const QString &hex, const QString &name, QWidget *parent = nullptr);
    QString hex() const { return _hex; }
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _hex;
    bool _hover = false;
};

// A miniature of the app in the seed's light or dark theme; ignores input.
class ThemeColorPreview : public QWidget {
    Q_OBJECT
public:
    ThemeColorPreview(QRgb color, bool dark, QWidget *parent = nullptr);
    void setColor(QRgb color);
    QRgb color() const { return _color; }
    QSize sizeHint() const override { return {240, 150}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRgb _color;
    bool _dark;
};

struct ThemeColorChoice {
    std::optional<QString> hex;  // none: the default colour
};

class ThemeColorDialog : public QDialog {
    Q_OBJECT
public:
    ThemeColorDialog(const QString &orgName, std::optional<QString> current, QWidget *parent = nullptr);

    // The choice, or none when cancelled or dismissed.
    static QCoro::Task<std::optional<ThemeColorChoice>> ask(QWidget *context, QString orgName,
                                                            std::optional<QString> current);

    std::optional<QString> hex() const { return _hex; }
    bool invalid() const { return _invalid; }
    std::optional<ThemeColorChoice> result() const { return _result; }

private:
    void pickPreset(const QString &hex);
    void codeEdited(const QString &text);
    void refresh();
    void finish(std::optional<ThemeColorChoice> choice);

    std::optional<QString> _current;  // normalised
    std::optional<QString> _hex;
    bool _invalid = false;
    std::optional<ThemeColorChoice> _result;
    QList<ThemeColorSwatch *> _swatches;
    OutlinedTextField *_code;
    QAction *_codeDot;
    ThemeColorPreview *_light;
    ThemeColorPreview *_dark;
    QPushButton *_reset;
    QPushButton *_save;
};

// The settings row of the colour; owners and admins open the dialog from it.
class OrgThemeColorTile : public QFrame {
    Q_OBJECT
public:
    OrgThemeColorTile(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    bool editable() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void refresh();
    static QCoro::Task<void> edit(QPointer<OrgThemeColorTile> self);

    ProviderContainer &_container;
    OrgMembership _membership;
    std::optional<QString> _color;
    ProviderSubscription _watch;
    ColorDot *_dot;
    QLabel *_label;
    QLabel *_chevron;
};

}  // namespace vantery
