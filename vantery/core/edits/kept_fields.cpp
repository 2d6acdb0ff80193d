#include "vantery/core/edits/kept_fields.h"

#include <QtCore/QHash>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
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

}  // namespace

void keepTypedFields(QWidget *form, ProviderContainer &container, const QString &formKey) {
    if (!form) return;
    // Its fields' identity across a rebuild (a width change) is its key and their names.
    setFieldsFormKey(form, formKey);
    const std::optional<QString> user = container.read(local_db::localDataUserIdProvider);
    if (!user || formKey.isEmpty()) return;
    const std::optional<QString> org = container.read(local_db::localDataCurrentOrgIdProvider);
    const QString key = kKeptFields.key(*user, (org ? *org : QStringLiteral("-")) + QLatin1Char('.') + formKey);
    std::shared_ptr<PrefsStore> prefs = container.read(prefsStoreProvider);

    // What each field started with: a kept text comes back only over the same start.
    auto started = std::make_shared<QHash<QString, QString>>();
    QHash<QString, QWidget *> widgets;
    for (const Field &f : fieldsOf(form)) {
        started->insert(f.name, f.text);
        widgets.insert(f.name, f.widget);
    }
    if (const std::optional<QString> kept = prefs->getString(key)) {
        const QJsonObject o = QJsonDocument::fromJson(kept->toUtf8()).object();
        for (auto it = o.begin(); it != o.end(); ++it) {
            const QJsonObject field = it.value().toObject();
            const auto at = started->constFind(it.key());
            if (at == started->constEnd() || *at != field.value(kWas).toString()) continue;
            put(widgets.value(it.key()), field.value(kNow).toString());
        }
        // Back in its form: the form's own keep stores it again at the next exit.
        auto forgetting = [](std::shared_ptr<PrefsStore> p, QString k) -> QCoro::Task<void> {
            try {
                co_await p->remove(k);
            } catch (...) {
                logSafe(QStringLiteral("edits: a kept form's text not forgotten yet"), std::current_exception());
            }
        }(prefs, key);
        Q_UNUSED(forgetting);
    }

    QPointer<QWidget> guarded(form);
    keepWhileAlive(form, container.read(unsavedEditsProvider), QStringLiteral("typed fields: ") + formKey,
                   [guarded, started, prefs, key](UnsavedExit) -> QCoro::Task<void> {
                       QJsonObject o;
                       if (guarded) {
                           for (const Field &f : fieldsOf(guarded)) {
                               // A field made again with what it held (a rebuilt list) is told by
                               // its start; one made later by its own flag.
                               const auto at = started->constFind(f.name);
                               const QString was = at == started->constEnd() ? QString() : *at;
                               if (at == started->constEnd() ? !f.changed : f.text == was) continue;
                               o.insert(f.name, QJsonObject{{kWas, was}, {kNow, f.text}});
                           }
                       }
                       return store(prefs, key,
                                    o.isEmpty() ? QString() : QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
                   });
    markTypedFieldKept(form);
}

}  // namespace vantery
