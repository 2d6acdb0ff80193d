#pragma once

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>
#include <optional>

#include "vantery/core/widgets/kit_icons.h"
#include "vantery/features/work/data/git_refs.h"

class QFont;

namespace vantery::git {

// The colour and icon of a pull request's state in every git view.
struct GitPrStateLook {
    QString name;  // "open", "draft", "merged", "closed" or "unknown"
    QRgb rgb = 0x59636E;
    KitGlyph icon = KitGlyph::info;
};
GitPrStateLook gitPrStateLook(std::optional<work::GitRefState> state);
// Background and foreground of a state colour: 35 % and white in a dark theme, 14 % and the
// colour itself in a light one.
std::pair<QColor, QColor> gitStateColours(QRgb rgb, bool dark);

// A small rounded badge as narrow as its content: an optional icon, then the label on one line.
// Without colours it takes the theme's muted surface and muted text at paint time.
class GitBadge : public QWidget {
    Q_OBJECT
    // A property, so that a live switch of language reaches the painted text.
    Q_PROPERTY(QString title READ label WRITE setLabel)
public:
    GitBadge(QString label, std::optional<KitGlyph> icon, std::optional<QColor> background,
             std::optional<QColor> foreground, QWidget *parent = nullptr);
    QString label() const { return _label; }
    void setLabel(const QString &label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // The colours to paint with now (a theme switch repaints).
    virtual std::pair<QColor, QColor> colours() const;
    QFont labelFont() const;

private:
    QString _label;
    std::optional<KitGlyph> _icon;
    std::optional<QColor> _background;
    std::optional<QColor> _foreground;
};

// A pull request's state as a badge keyed "git-pr-state-<state>".
class GitPrStateChip : public GitBadge {
    Q_OBJECT
public:
    explicit GitPrStateChip(std::optional<work::GitRefState> state, QWidget *parent = nullptr);

protected:
    std::pair<QColor, QColor> colours() const override;

private:
    QRgb _rgb;
};

// One line of code-like text, elided, always left to right; monospace on request.
class GitCodeText : public QLabel {
    Q_OBJECT
public:
    GitCodeText(QString text, bool monospace, QWidget *parent = nullptr);
    QString fullText() const { return _full; }
    // The whole text's size: an elided text never shrinks the place it is given.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString _full;
};

// The monospace family with its fallbacks.
void setGitMonospace(QFont &font);

// Opens a link on the git host's web origin in the browser; anything else, or a failed
// launch, ends in an error toast. Never raises.
void openGitLink(QWidget *context, const QString &link);
// Puts `text` on the clipboard and tells so with `toast`.
void copyGitText(QWidget *context, const QString &text, const QString &toast);

}  // namespace vantery::git
