#pragma once

// A one-line plain-text label that ends in "…" when it is narrower than its text; the whole
// text stays its tooltip and accessible name.

#include <QtWidgets/QLabel>

namespace vantery {

class ElidingLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString &text, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return _full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void elide();
    QString _full;
};

}  // namespace vantery
