#pragma once

#include <QtWidgets/QWidget>

class QLabel;
class QLineEdit;

namespace vantery {

// The app's text field: an outlined box (1-unit side, radius 4; 2 units in the primary
// colour while focused, in the error colour with an error) whose label sits inside while
// the field is empty and floats onto the top border once it has focus or text; a helper
// line or the error below.
class OutlinedTextField : public QWidget {
    Q_OBJECT
public:
    OutlinedTextField(const QString &label, QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    QString label() const { return _label; }
    void setHelperText(const QString &text);
    // Empty: no error.
    void setErrorText(const QString &text);
    bool labelFloats() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateBelow();
    QString _label;
    QString _helper;
    QString _error;
    QLineEdit *_edit;
    QLabel *_below;
};

}  // namespace vantery
