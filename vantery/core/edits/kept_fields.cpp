#include "vantery/core/edits/kept_fields.h"

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/core/edits/field_marks.h"
#include "vantery/core/widgets/field_identity.h"
#include "vantery/core/edits/unsaved_edits.h"
#include "vantery/core/local_db/lifecycle/local_db_providers.h"
#include "vantery/core/logging/log_safe.h"
#include "vantery/core/prefs/account_prefs.h"
#include "vantery/core/prefs/prefs_store.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/core/widgets/toast.h"
#include "vantery/l10n/app_localizations.h"

namespace vantery {

namespace {

const AccountPref kKeptFields("edits.typed_fields");

const QString kWas = QStringLiteral("was");
const QString kNow = QStringLiteral("now");

QString nameOf(const QWidget *w, const QWidget *form) { return fieldNameInForm(w, form); }

struct Field {
    QWidget *widget = nullptr;
    QString name;
    QString text;
    bool changed = false;  // by the user since it was last set
};

QList<Field> fieldsOf(QWidget *form) {
    QList<Field> out;
    QSet<QString> seen;
    const auto add = [&](QWidget *e, QString text, bool changed) {
        const QString name = nameOf(e, form);
        // Two fields of one name cannot be told apart: neither comes back in the wrong one.
        if (name.isEmpty() || seen.contains(name)) return;
        seen.insert(name);
        out.append({e, name, std::move(text), changed});
    };
    for (QLineEdit *e : form->findChildren<QLineEdit *>()) {
        if (!e->isReadOnly()) add(e, e->text(), e->isModified());
    }
    for (QPlainTextEdit *e : form->findChildren<QPlainTextEdit *>()) {
        if (!e->isReadOnly()) add(e, e->toPlainText(), e->document()->isModified());
    }
    for (QTextEdit *e : form->findChildren<QTextEdit *>()) {
        if (!e->isReadOnly()) add(e, e->toPlainText(), e->document()->isModified());
    }
    return out;
}

// As if typed: the form's own reactions to an edit (a counter, a Save turned on) follow.
void put(QWidget *field, const QString &text) {
    if (auto *e = qobject_cast<QLineEdit *>(field)) {
        e->selectAll();
        e->insert(text);
    } else if (auto *e = qobject_cast<QPlainTextEdit *>(field)) {
        e->setPlainText(text);
        e->document()->setModified(true);
    } else if (auto *e = qobject_cast<QTextEdit *>(field)) {
        e->setPlainText(text);
        e->document()->setModified(true);
    }
}

QCoro::Task<void> store(std::shared_ptr<PrefsStore> prefs, QString key, QString text) {
    if (text.isEmpty()) {
        if (prefs->getString(key)) co_await prefs->remove(key);
    } else {
        co_await prefs->setString(key, text);
    }
}

// What one registered form shares between its keeps, its fields' signals and its end.
struct FormKeep {
    QHash<QString, QString> started;  // what each field started with
    QSet<const QObject *> wired;      // the fields whose typing starts the keep's timer
    UnsavedEdits::Id id = 0;
    std::weak_ptr<UnsavedEdits> edits;
    // An exit put the text down since the last key: the form's end then is the exit's, and the
    // text waits for the form's next open. Otherwise the form was closed by the user, and its
    // kept text goes with it.
    bool keptAtExit = false;
};

void wire(QWidget *field, const std::shared_ptr<FormKeep> &keep) {
    if (!field || keep->wired.contains(field)) return;
    keep->wired.insert(field);
    const auto typed = [weak = std::weak_ptr<FormKeep>(keep)] {
        const auto k = weak.lock();
        if (!k) return;
        k->keptAtExit = false;
        if (const auto edits = k->edits.lock()) edits->typed(k->id);
    };
    // A field that goes while its form stays (a title's field closed) leaves the form's kept
    // text to be put down again without it; at the form's own end the keep goes with it.
    QObject::connect(field, &QObject::destroyed, [weak = std::weak_ptr<FormKeep>(keep)] {
        if (const auto k = weak.lock()) {
            if (const auto edits = k->edits.lock()) edits->typed(k->id);
        }
    });
    if (auto *e = qobject_cast<QLineEdit *>(field)) {
        QObject::connect(e, &QLineEdit::textEdited, e, typed);
    } else if (auto *e = qobject_cast<QPlainTextEdit *>(field)) {
        QObject::connect(e, &QPlainTextEdit::textChanged, e, typed);
    } else if (auto *e = qobject_cast<QTextEdit *>(field)) {
        QObject::connect(e, &QTextEdit::textChanged, e, typed);
    }
}

}  // namespace

void sayKeptOverChanged(QWidget *form, QList<QWidget *> fields) {
    if (!form) return;
    QPointer<QWidget> guarded(form);
    QList<QPointer<QWidget>> named;
    for (QWidget *f : fields) named << QPointer<QWidget>(f);
    const auto say = [guarded, named] {
        if (!guarded) return;
        const AppLocalizations t = AppLocalizations::of(guarded);
        const QString note = t.editsKeptOverChanged();
        // Read with the field by a screen reader, shown to everyone.
        for (const QPointer<QWidget> &f : named) {
            if (f) f->setAccessibleDescription(note);
        }
        showToast(guarded, note, std::nullopt, QStringLiteral("kept-over-changed"));
    };
    if (form->isVisible()) {
        QTimer::singleShot(0, form, say);
        return;
    }
    class OnShow : public QObject {
    public:
        OnShow(QWidget *f, std::function<void()> then) : QObject(f), _then(std::move(then)) {
            f->installEventFilter(this);
        }
        bool eventFilter(QObject *, QEvent *event) override {
            if (event->type() == QEvent::Show && _then) {
                QTimer::singleShot(0, parent(), std::exchange(_then, {}));
                deleteLater();
            }
            return false;
        }

    private:
        std::function<void()> _then;
    };
    new OnShow(form, say);
}

void keepTypedFields(QWidget *form, ProviderContainer &container, const QString &formKey) {
    if (!form) return;
    // Its fields' identity across a rebuild (a width change) is its key and their names.
    setFieldsFormKey(form, formKey);
    const std::optional<QString> user = container.read(local_db::localDataUserIdProvider);
    if (!user || formKey.isEmpty()) return;
    const std::optional<QString> org = container.read(local_db::localDataCurrentOrgIdProvider);
    const QString key = kKeptFields.key(*user, (org ? *org : QStringLiteral("-")) + QLatin1Char('.') + formKey);
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    std::shared_ptr<UnsavedEdits> edits = container.read(unsavedEditsProvider);

    auto shared = std::make_shared<FormKeep>();
    QHash<QString, QWidget *> widgets;
    for (const Field &f : fieldsOf(form)) {
        shared->started.insert(f.name, f.text);
        widgets.insert(f.name, f.widget);
    }
    // A kept text comes back in its field, and stays on the device until the next keep replaces
    // it (a kill before then loses nothing). Over a saved value that moved on since, it is still
    // the user's text that comes back, and the form says the saved value changed; one the saved
    // value caught up with has nothing to say.
    if (const std::optional<QString> kept = prefs->getString(key)) {
        const QJsonObject o = QJsonDocument::fromJson(kept->toUtf8()).object();
        QStringList overChanged;
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonObject field = it.value().toObject();
            const auto at = shared->started.constFind(it.key());
            if (at == shared->started.constEnd()) continue;
            const QString now = field.value(kNow).toString();
            if (now == *at) continue;
            if (*at != field.value(kWas).toString()) overChanged << it.key();
            put(widgets.value(it.key()), now);
        }
        if (!overChanged.isEmpty()) {
            QList<QWidget *> fields;
            for (const QString &name : overChanged) fields << widgets.value(name);
            sayKeptOverChanged(form, fields);
        }
    }

    QPointer<QWidget> guarded(form);
    const std::weak_ptr<FormKeep> weak = shared;
    shared->edits = edits;
    shared->id = keepWhileAlive(
        form, edits, QStringLiteral("typed fields: ") + formKey,
        [guarded, shared, prefs, key](UnsavedExit exit) -> QCoro::Task<void> {
            QJsonObject o;
            if (guarded) {
                for (const Field &f : fieldsOf(guarded)) {
                    // A field made again with what it held (a rebuilt list) is told by its
                    // start; one made later by its own flag.
                    const auto at = shared->started.constFind(f.name);
                    const QString was = at == shared->started.constEnd() ? QString() : *at;
                    if (at == shared->started.constEnd() ? !f.changed : f.text == was) continue;
                    o.insert(f.name, QJsonObject{{kWas, was}, {kNow, f.text}});
                }
            }
            if (exit != UnsavedExit::whileTyping) shared->keptAtExit = true;
            return store(prefs, key,
                         o.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        });
    for (const Field &f : fieldsOf(form)) wire(f.widget, shared);
    // A field made later (a row added, a field opened) starts the timer from its first key: the
    // user reaches it with the focus first.
    QObject::connect(qApp, &QApplication::focusChanged, form, [guarded, weak](QWidget *, QWidget *now) {
        const auto k = weak.lock();
        if (!k || !guarded || !now || !guarded->isAncestorOf(now)) return;
        for (const Field &f : fieldsOf(guarded)) {
            if (f.widget == now) wire(now, k);
        }
    });
    // Closed by the user (not at an exit): what it kept goes with it.
    QObject::connect(form, &QObject::destroyed, [shared, prefs, key] {
        if (shared->keptAtExit) return;
        auto forgetting = [](std::shared_ptr<PrefsStore> p, QString k) -> QCoro::Task<void> {
            try {
                if (p->getString(k)) co_await p->remove(k);
            } catch (...) {
                logSafe(QStringLiteral("edits: a closed form's kept text not forgotten yet"), std::current_exception());
            }
        }(prefs, key);
        Q_UNUSED(forgetting);
    });
    markTypedFieldKept(form);
}

namespace {
std::optional<QString> keyOf(ProviderContainer &container, const QString &formKey) {
    const std::optional<QString> user = container.read(local_db::localDataUserIdProvider);
    if (!user || formKey.isEmpty()) return std::nullopt;
    const std::optional<QString> org = container.read(local_db::localDataCurrentOrgIdProvider);
    return kKeptFields.key(*user, (org ? *org : QStringLiteral("-")) + QLatin1Char('.') + formKey);
}
}  // namespace

void forgetKeptFields(ProviderContainer &container, const QString &formKey) {
    const std::optional<QString> key = keyOf(container, formKey);
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);
    if (!key || !prefs->getString(*key)) return;
    auto forgetting = [](std::shared_ptr<PrefsStore> p, QString k) -> QCoro::Task<void> {
        try {
            co_await p->remove(k);
        } catch (...) {
            logSafe(QStringLiteral("edits: a form's kept text not forgotten yet"), std::current_exception());
        }
    }(prefs, *key);
    Q_UNUSED(forgetting);
}

std::optional<QString> keptFieldText(ProviderContainer &container, const QString &formKey, const QString &field) {
    const std::optional<QString> key = keyOf(container, formKey);
    if (!key) return std::nullopt;
    const std::optional<QString> kept = container.read(prefsStoreProvider)->getString(*key);
    if (!kept) return std::nullopt;
    const QJsonValue entry = QJsonDocument::fromJson(kept->toUtf8()).object().value(field);
    if (!entry.isObject()) return std::nullopt;
    return entry.toObject().value(kNow).toString();
}

}  // namespace vantery
