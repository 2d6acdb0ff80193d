#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vantery/core/widgets/form_kit.h"

class QCheckBox;
class QLineEdit;

namespace vantery {

class OutlinedTextField;

// The six-digit code field's formatter: a pasted or autofilled whole code replaces the
// field; otherwise only digits stay (converted to ASCII), at most six, the caret after as
// many digits as stood before it.
FieldValue formatTotpCode(const FieldEdit &before, const FieldEdit &after);

// The field of an authenticator code (key "mfa-code"). The sixth digit submits once per
// distinct code; retyping the same code submits again only after it changed in between.
class TotpCodeField : public QWidget {
    Q_OBJECT
public:
    TotpCodeField(std::function<void()> submit, bool autofocus, QWidget *parent = nullptr);
    QLineEdit *edit() const;
    OutlinedTextField *field() const { return _field; }
    // Shows the field's message when the digits are not six; true when valid.
    bool validate();
    void setEnabledInput(bool enabled);

private:
    void changed();
    OutlinedTextField *_field;
    std::function<void()> _submit;
    std::optional<QString> _lastHandedOver;
};

// Selects the whole code and focuses the field, so the next digits replace a wrong code.
void selectCodeForRetry(QLineEdit *edit);

// A QR symbol's module grid: byte mode, level M, the smallest version that holds the data.
class QrImage {
public:
    // None when the data cannot be encoded (too long).
    static std::optional<QrImage> encode(const QByteArray &data);
    int moduleCount() const { return _count; }
    bool isDark(int row, int column) const { return _dark[static_cast<size_t>(row * _count + column)]; }

private:
    int _count = 0;
    std::vector<bool> _dark;
};

// A 200 by 200 QR code of a text, black on white, with a quiet zone of four modules.
class TotpQrView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kQuietModules = 4;
    explicit TotpQrView(const QString &text, QWidget *parent = nullptr);
    const std::optional<QrImage> &image() const { return _image; }
    // Paints `image` into `size` the way the view does.
    static void paintQr(QPainter &painter, const QrImage &image, const QSize &size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QrImage> _image;
};

// The copy mark (two overlapping sheets) in `colour`.
QIcon copyIcon(const QColor &colour);
// Copies a secret through the host's secret clipboard (hidden from clipboard managers, cleared
// after 120 s), then shows `copied` near `context`, or that the copy failed.
void copySecretToClipboard(QWidget *context, const QString &secret, const QString &copied);

// Freshly made recovery codes: shown, copyable, and confirmed as saved before "Done".
class RecoveryCodesView : public QWidget {
    Q_OBJECT
public:
    RecoveryCodesView(const QStringList &codes, std::function<void()> done, QWidget *parent = nullptr);

private:
    QStringList _codes;
};

}  // namespace vantery
