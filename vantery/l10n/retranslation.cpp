#include "vantery/l10n/retranslation.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QHash>
#include <QtCore/QMetaProperty>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtGui/QAction>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>
#include <memory>

#include "vantery/l10n/app_localizations.h"

namespace vantery {
namespace {

// Every text of one table, recognisable by its whole.
class TextIndex {
public:
    struct Template {
        int key;
        QRegularExpression pattern;
    };

    explicit TextIndex(const AppLocalizations &table) {
        const int count = AppLocalizations::keyCount();
        for (int key = 0; key < count; ++key) {
            const char *kinds = AppLocalizations::argumentKinds(key);
            if (!kinds || !*kinds) {
                const QString text = table.textAt(key);
                if (!text.isEmpty() && !_plain.contains(text)) _plain.insert(text, key);
                continue;
            }
            addTemplate(table, key, kinds);
        }
    }

    std::optional<std::pair<int, QStringList>> find(const QString &text) const {
        if (const auto it = _plain.constFind(text); it != _plain.constEnd()) {
            return std::make_pair(*it, QStringList());
        }
        if (text.size() < 2) return std::nullopt;
        for (const QString &bucket : {QLatin1Char('p') + text.left(2), QLatin1Char('s') + text.right(2)}) {
            const auto it = _templates.constFind(bucket);
            if (it == _templates.constEnd()) continue;
            for (const Template &t : *it) {
                const QRegularExpressionMatch match = t.pattern.match(text);
                if (!match.hasMatch()) continue;
                QStringList args;
                for (int i = 1; i <= t.pattern.captureCount(); ++i) args << match.captured(i);
                return std::make_pair(t.key, args);
            }
        }
        return std::nullopt;
    }

private:
    // A message whose arguments are all texts: the message with markers for its arguments
    // becomes a pattern that gives them back. Messages with counts are left out (their
    // plural branches cannot be read back reliably), as are messages that are mostly arguments.
    void addTemplate(const AppLocalizations &table, int key, const char *kinds) {
        const int n = int(qstrlen(kinds));
        QStringList markers;
        for (int i = 0; i < n; ++i) {
            if (kinds[i] != 's' && kinds[i] != 'o') return;
            markers << QString(QChar(0xE000 + i));
        }
        const QString shown = table.textAt(key, markers);
        QString pattern = QStringLiteral("^");
        QString literal;
        int literalLength = 0;
        QList<int> order;
        for (const QChar c : shown) {
            if (c.unicode() >= 0xE000 && c.unicode() < 0xE000 + n) {
                pattern += QRegularExpression::escape(literal) + QStringLiteral("(.+?)");
                literal.clear();
                order << c.unicode() - 0xE000;
            } else {
                literal += c;
                ++literalLength;
            }
        }
        pattern += QRegularExpression::escape(literal) + QStringLiteral("$");
        // Each argument once and in order, so the captures are the arguments.
        for (int i = 0; i < order.size(); ++i) {
            if (order[i] != i) return;
        }
        if (order.size() != n || literalLength < 3) return;
        QString bucket;
        if (shown.size() >= 2 && shown[0].unicode() < 0xE000 && shown[1].unicode() < 0xE000) {
            bucket = QLatin1Char('p') + shown.left(2);
        } else if (shown.size() >= 2 && shown.back().unicode() < 0xE000 && shown[shown.size() - 2].unicode() < 0xE000) {
            bucket = QLatin1Char('s') + shown.right(2);
        } else {
            return;
        }
        _templates[bucket].push_back(
            Template{key, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)});
    }

    QHash<QString, int> _plain;
    QHash<QString, std::vector<Template>> _templates;
};

const TextIndex &indexOf(const AppLocalizations &table) {
    static QHash<QString, std::shared_ptr<const TextIndex>> indexes;
    auto &slot = indexes[table.localeName()];
    if (!slot) slot = std::make_shared<const TextIndex>(table);
    return *slot;
}

// Properties that hold what the user reads or hears, on widgets, actions and menus; a painted
// widget names its texts "title" and "subtitle" to be reached.
constexpr const char *kTextProperties[] = {"text",      "placeholderText", "toolTip",  "accessibleName",
                                           "accessibleDescription", "windowTitle", "statusTip", "whatsThis",
                                           "title",     "subtitle",        "iconText"};

// What the user typed is never a text of the table.
bool holdsTypedText(const QObject *object) {
    return qobject_cast<const QLineEdit *>(object) || qobject_cast<const QTextEdit *>(object) ||
           qobject_cast<const QPlainTextEdit *>(object) || qobject_cast<const QAbstractSpinBox *>(object);
}

class Retranslation {
public:
    Retranslation(const AppLocalizations &from, const AppLocalizations &to)
        : _index(indexOf(from)), _to(to) {}

    QString text(const QString &shown) const {
        if (shown.isEmpty()) return shown;
        const auto found = _index.find(shown);
        if (!found) return shown;
        return _to.textAt(found->first, found->second);
    }

    void object(QObject *object) {
        const QMetaObject *meta = object->metaObject();
        const bool typed = holdsTypedText(object);
        for (const char *name : kTextProperties) {
            if (typed && qstrcmp(name, "text") == 0) continue;
            const int index = meta->indexOfProperty(name);
            if (index < 0) continue;
            const QMetaProperty property = meta->property(index);
            if (!property.isWritable() || property.metaType().id() != QMetaType::QString) continue;
            const QString shown = property.read(object).toString();
            const QString next = text(shown);
            if (next != shown) property.write(object, next);
        }
    }

    // Each action once, however many widgets list it.
    void action(QAction *action) {
        if (_actionsDone.contains(action)) return;
        _actionsDone.insert(action);
        object(action);
    }

    void widget(QWidget *widget) {
        object(widget);
        for (QAction *action : widget->actions()) this->action(action);
        if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                tabs->setTabText(i, text(tabs->tabText(i)));
                tabs->setTabToolTip(i, text(tabs->tabToolTip(i)));
            }
        }
        if (auto *combo = qobject_cast<QComboBox *>(widget); combo && !combo->isEditable()) {
            for (int i = 0; i < combo->count(); ++i) combo->setItemText(i, text(combo->itemText(i)));
        }
    }

private:
    const TextIndex &_index;
    const AppLocalizations &_to;
    QSet<QAction *> _actionsDone;
};

class LanguageFollower final : public QObject {
public:
    LanguageFollower(QWidget *widget, std::function<void()> apply) : QObject(widget), _apply(std::move(apply)) {
        widget->installEventFilter(this);
    }

protected:
    // Once the change has passed through the widget's children: what composes its texts anew may
    // rebuild them, and the event is still on its way through the list of them it copied.
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::LanguageChange && !_pending) {
            _pending = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    _pending = false;
                    _apply();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> _apply;
    bool _pending = false;
};

}  // namespace

void followLanguage(QWidget *widget, std::function<void()> apply) { new LanguageFollower(widget, std::move(apply)); }

namespace {
const char *const kOwnTexts = "vanteryOwnTexts";
}  // namespace

void keepOwnTexts(QWidget *window) {
    if (window) window->setProperty(kOwnTexts, true);
}

void retranslateWidgets(QWidget *root, const AppLocalizations &from, const AppLocalizations &to) {
    if (!root || root->property(kOwnTexts).toBool()) return;
    QList<QWidget *> widgets{root};
    widgets += root->findChildren<QWidget *>();
    if (from.localeName() != to.localeName()) {
        Retranslation retranslation(from, to);
        for (QWidget *widget : widgets) retranslation.widget(widget);
        // Actions that no widget lists (kept for a menu that is not open).
        for (QAction *action : root->findChildren<QAction *>()) retranslation.action(action);
    }
    // A widget passes the event on to its children and repaints.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(root, &change);
}

}  // namespace vantery
