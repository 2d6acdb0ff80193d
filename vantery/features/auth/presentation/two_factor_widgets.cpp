/*
 * Builds the widgets for typing a six-digit code, for showing a QR code and for handing out
 * recovery codes. formatTotpCode keeps the code field to digits, and changed() reacts to the
 * resulting text by passing a full code to the submit callback. The QR text is encoded once at
 * construction, and painting only reads the stored grid. Recovery codes are copied by a coroutine
 * that can outlive the widget that started it.
 */
#include "vantery/features/auth/presentation/two_factor_widgets.h"

#include <qrencode.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include "vantery/core/desktop_services/secret_clipboard_client.h"
#include "vantery/core/edits/field_marks.h"
#include "vantery/core/theme/app_theme.h"
#include "vantery/core/theme/theme_roles.h"
#include "vantery/core/widgets/focus_order.h"
#include "vantery/core/widgets/outlined_text_field.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/features/auth/domain/code_rules.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {
constexpr int kTotpDigits = 6;

bool validSelection(const FieldEdit &e) { return e.start >= 0 && e.start <= e.end && e.end <= e.text.size(); }

// What the edit put into the text.
QString insertedText(const FieldEdit &before, const FieldEdit &after) {
    const QString &o = before.text;
    const QString &n = after.text;
    // The caret settles what a plain comparison cannot when digits repeat. With "12" and the caret
    // at 2, a change to "12345" with the caret at 5 fits (5 = 2 + 3), so "345" was inserted.
    if (validSelection(before) && after.start >= 0 && after.start == after.end && after.end <= n.size() &&
        n.startsWith(o.left(before.start)) && n.endsWith(o.mid(before.end)) &&
        after.end == before.end + (n.size() - o.size()) && after.end >= before.start) {
        return n.mid(before.start, after.end - before.start);
    }
    const qsizetype shorter = std::min(o.size(), n.size());
    qsizetype prefix = 0;
    while (prefix < shorter && o[prefix] == n[prefix]) ++prefix;
    // The suffix may not reach into the prefix already counted, or repeated digits would count
    // twice: from "11" to "111" the prefix is 2, the suffix 0 and the inserted text "1".
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && o[o.size() - 1 - suffix] == n[n.size() - 1 - suffix]) ++suffix;
    return n.mid(prefix, n.size() - suffix - prefix);
}
}  // namespace

FieldValue formatTotpCode(const FieldEdit &before, const FieldEdit &after) {
    const QString pasted = digitsOf(insertedText(before, after));
    // The inserted part is judged, not the whole text: pasting "654321" after "123" gives "654321"
    // with the caret at 6, where trimming the joined text would give "123654". Digits past the
    // sixth are dropped.
    if (pasted.size() >= kTotpDigits) {
        return {pasted.left(kTotpDigits), kTotpDigits};
    }
    const QString result = totpCodeOf(after.text);
    const bool caretValid = after.start >= 0 && after.start == after.end;
    // A missing caret or an open selection counts as a caret at the end of the text.
    const int caret = caretValid ? std::clamp(after.end, 0, static_cast<int>(after.text.size()))
                                 : static_cast<int>(after.text.size());
    // Counting digits rather than characters keeps the caret in place when others are removed:
    // "12a34" with the caret at 3 has two digits before it, so the caret goes to 2.
    const int digitsBefore = static_cast<int>(digitsOf(after.text.left(caret)).size());
    // Typing a seventh digit at the end of a full field counts seven digits before the caret, so
    // the position is held to the length of the result.
    return {result, std::min(digitsBefore, static_cast<int>(result.size()))};
}

// ---- TotpCodeField --------------------------------------------------------------------

TotpCodeField::TotpCodeField(std::function<void()> submit, bool autofocus, QWidget *parent)
    : QWidget(parent), _submit(std::move(submit)) {
    auto *layout = formColumn(this);
    _field = textField(AppLocalizations::of(parent).mfaCodeLabel(), QStringLiteral("mfa-code"), this);
    fieldNeedNotKeep(_field, "a value: a six-digit code an authenticator shows");
    layout->addWidget(_field);
    QLineEdit *e = _field->edit();
    QFont f = e->font();
    f.setPixelSize(20);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    e->setFont(f);
    e->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    installInputFormatter(e, formatTotpCode);
    connect(e, &QLineEdit::textChanged, this, [this] { changed(); });
    // Return submits whatever the field holds, even a short code or one already handed over; the
    // check for six digits is validate().
    connect(e, &QLineEdit::returnPressed, this, [this] {
        if (_submit) _submit();
    });
    if (autofocus) {
        // The focus waits for the event loop, when the code building the form has returned. With
        // the edit as context object, the call is dropped if the edit is deleted first.
        QTimer::singleShot(0, e, [e] { e->setFocus(); });
    }
}

QLineEdit *TotpCodeField::edit() const { return _field->edit(); }

bool TotpCodeField::validate() {
    const bool ok = digitsOf(edit()->text()).size() == kTotpDigits;
    _field->setErrorText(ok ? QString() : AppLocalizations::of(this).mfaCodeInvalid());
    return ok;
}

// Read-only instead of disabled, because a disabled edit would lose the keyboard focus.
void TotpCodeField::setEnabledInput(bool enabled) { edit()->setReadOnly(!enabled); }

// Runs on every text change, including one made by setText(), so filling in a full code from code
// submits it too. Only the length is tested here, which relies on the formatter leaving nothing
// but digits.
void TotpCodeField::changed() {
    const QString text = edit()->text();
    _field->setErrorText(QString());
    if (text.size() == kTotpDigits) {
        if (text != _lastHandedOver) {
            // Stored before the callback runs, so a text change caused by the callback itself
            // cannot submit the same code twice.
            _lastHandedOver = text;
            if (_submit) _submit();
        }
    } else {
        // Deleting one digit forgets the code, so typing that digit again submits it once more.
        _lastHandedOver.reset();
    }
}

void selectCodeForRetry(QLineEdit *edit) {
    // Typing over the selection leaves one digit, which makes changed() forget the last code; the
    // same code can then be submitted again.
    edit->setSelection(0, static_cast<int>(edit->text().size()));
    edit->setFocus();
}

// ---- QR code --------------------------------------------------------------------------

std::optional<QrImage> QrImage::encode(const QByteArray &data) {
    // Version 0 lets the library choose the size of the symbol. The result belongs to this
    // function and has to go back through QRcode_free.
    QRcode *code = QRcode_encodeData(static_cast<int>(data.size()),
                                     reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M);
    if (!code) {
        return std::nullopt;
    }
    QrImage image;
    image._count = code->width;
    image._dark.resize(static_cast<size_t>(code->width) * code->width);
    for (int i = 0; i < code->width * code->width; ++i) {
        // Only the lowest bit of a module's byte says whether it is dark; the other bits describe
        // its role. Rows follow each other, as isDark() expects: at width 21, row 2, column 3 is
        // index 45.
        image._dark[static_cast<size_t>(i)] = (code->data[i] & 1) != 0;
    }
    QRcode_free(code);
    return image;
}

TotpQrView::TotpQrView(const QString &text, QWidget *parent) : QWidget(parent), _image(QrImage::encode(text.toUtf8())) {
    setObjectName(QStringLiteral("mfa-qr"));
    setFixedSize(200, 200);
    setAccessibleName(AppLocalizations::of(parent).mfaQrLabel());
    setAccessibleDescription(QStringLiteral("image"));
}

void TotpQrView::paintQr(QPainter &p, const QrImage &image, const QSize &size) {
    // Smoothing would blur the module edges that a scanner looks for.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRect(QPoint(0, 0), size), Qt::white);
    // Whole pixels per module keep every module the same size; what is left over widens the
    // quiet zone evenly, so it is never less than four modules.
    const int span = image.moduleCount() + 2 * kQuietModules;
    // With 33 modules the span is 41, so 200 pixels give m = 4 and 164 pixels used. The 36 left
    // over are halved, and left becomes 18 + 16 = 34. The lower bound of 1 keeps modules visible
    // in a size smaller than the span.
    const int m = std::max(1, std::min(size.width(), size.height()) / span);
    const int left = (size.width() - span * m) / 2 + kQuietModules * m;
    const int top = (size.height() - span * m) / 2 + kQuietModules * m;
    for (int r = 0; r < image.moduleCount(); ++r) {
        for (int c = 0; c < image.moduleCount(); ++c) {
            if (image.isDark(r, c)) {
                p.fillRect(QRect(left + c * m, top + r * m, m, m), Qt::black);
            }
        }
    }
}

void TotpQrView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (_image) {
        paintQr(p, *_image, size());
    } else {
        // A text that could not be encoded leaves a plain white square.
        p.fillRect(rect(), Qt::white);
    }
}

QIcon copyIcon(const QColor &colour) {
    QPixmap pixmap(QSize(40, 40));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shapes are given on a 24-unit grid and scaled to the 40-pixel pixmap.
    p.scale(40 / 24.0, 40 / 24.0);
    QPen pen(colour, 1.8);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8.5, 8.5, 11, 12), 2, 2);
    // The back sheet is an open line: it stops where the front sheet would cover it.
    QPainterPath back;
    back.moveTo(5, 16);
    back.lineTo(5, 5.5);
    back.quadTo(5, 4, 6.5, 4);
    back.lineTo(15, 4);
    p.drawPath(back);
    return QIcon(pixmap);
}

void copySecretToClipboard(QWidget *context, const QString &secret, const QString &copied) {
    // The lambda captures nothing on purpose: its parameters are copied into the coroutine frame,
    // while captures would die with the lambda object when this function returns. The task is not
    // kept; a QCoro task starts at once and runs on without it.
    auto copying = [](QPointer<QWidget> where, QString text, QString said) -> QCoro::Task<void> {
        QCoro::Task<bool> copy = copySecret(std::move(text));
        const bool ok = co_await std::move(copy);
        // The widget may have been deleted during the wait; then no message is shown.
        if (where) showToast(where, ok ? said : AppLocalizations::of(where).secretCopyFailed());
    };
    copying(context, secret, copied);
}

// ---- RecoveryCodesView ----------------------------------------------------------------

RecoveryCodesView::RecoveryCodesView(const QStringList &codes, std::function<void()> done, QWidget *parent)
    : QWidget(parent), _codes(codes) {
    setObjectName(QStringLiteral("mfa-recovery-codes"));
    const AppLocalizations t = AppLocalizations::of(parent);
    auto *column = formColumn(this, 12);
    column->addWidget(titleText(t.mfaCodesTitle(), this, 16));
    column->addWidget(bodyText(t.mfaCodesBody(), this));

    auto *box = new QFrame(this);
    box->setObjectName(QStringLiteral("mfa-codes-box"));
    setKitLook(box, "outlined-card");
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 12, 16, 12);
    // Two codes to a line, centred; the codes read left to right in every language.
    QStringList lines;
    // An odd count leaves the last code alone on its line: five codes give lines of 2, 2 and 1.
    for (int i = 0; i < codes.size(); i += 2) {
        lines << (i + 1 < codes.size() ? codes[i] + QStringLiteral("    ") + codes[i + 1] : codes[i]);
    }
    auto *list = new QLabel(lines.join(QLatin1Char('\n')), box);
    list->setObjectName(QStringLiteral("mfa-codes-list"));
    list->setLayoutDirection(Qt::LeftToRight);
    list->setAlignment(Qt::AlignCenter);
    // Not selectable, as the key is not: the copy button's copy is hidden from clipboard
    // managers and expires.
    list->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(15);
    list->setFont(mono);
    boxLayout->addWidget(list);
    column->addWidget(box);

    auto *copy = textButton(t.mfaCodesCopy(), this, QStringLiteral("mfa-codes-copy"));
    // The colour is painted into the pixmap, so another theme colour needs a new icon.
    followTheme(copy, [](QWidget *w) {
        static_cast<QPushButton *>(w)->setIcon(copyIcon(AppTheme::resolve(w)->color(ColorRole::primary)));
    });
    column->addWidget(copy, 0, Qt::AlignRight);
    connect(copy, &QPushButton::clicked, this, [this] {
        // Copied one code to a line, unlike the paired lines on screen.
        copySecretToClipboard(this, _codes.join(QLatin1Char('\n')), AppLocalizations::of(this).mfaCodesCopied());
    });

    auto *saved = new QCheckBox(t.mfaCodesSaved(), this);
    saved->setObjectName(QStringLiteral("mfa-codes-saved"));
    // What the step asks first: the keys start here, where Return and Space leave nothing behind.
    markTypingControl(saved);
    column->addWidget(saved);
    auto *doneButton = filledButton(t.mfaCodesDone(), this, QStringLiteral("mfa-codes-done"));
    // The checkbox starts unchecked and toggled fires only on a change, so the initial state is
    // set by hand. Unchecking disables the button again.
    doneButton->setEnabled(false);
    column->addWidget(doneButton);
    connect(saved, &QCheckBox::toggled, doneButton, &QPushButton::setEnabled);
    connect(doneButton, &QPushButton::clicked, this, [done] {
        if (done) done();
    });
}

}  // namespace vantery
