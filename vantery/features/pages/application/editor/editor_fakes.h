#pragma once

// A host without a web view: records the commands it is given and lets a test speak as
// the page.

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtWidgets/QWidget>

#include "vantery/features/pages/application/editor/editor_host.h"

namespace vantery::pages::fakes {

class FakeEditorHost final : public EditorHost {
public:
    void send(const QString &command) override {
        if (!disposed) sent.append(command);
    }
    QWidget *build() override {
        ++builds;
        return new QWidget;
    }
    void dispose() override { disposed = true; }

    // The page sends a message.
    void page(const QString &json) {
        if (disposed) return;
        if (const auto event = EditorEvent::parse(json)) {
            Q_EMIT events(*event);
        } else if (const auto opened = EditorWorkKeyOpened::parse(json)) {
            Q_EMIT workKeys(*opened);
        }
    }
    void ready(int protocol = 5) {
        page(QStringLiteral(R"({"vty":"page-editor","type":"ready","protocol":%1})").arg(protocol));
    }
    void answer(qint64 id, const QString &markdown) {
        page(QStringLiteral(R"({"vty":"page-editor","type":"markdown","id":%1,"markdown":%2})")
                 .arg(id)
                 .arg(editorJsonString(markdown)));
    }
    void edit(const QString &markdown) {
        page(QStringLiteral(R"({"vty":"page-editor","type":"changed","markdown":%1})").arg(editorJsonString(markdown)));
    }

    // The "type" of every command sent, in order.
    QStringList types() const {
        QStringList out;
        for (const QString &c : sent) out.append(object(c).value(QStringLiteral("type")).toString());
        return out;
    }
    static QJsonObject object(const QString &command) { return QJsonDocument::fromJson(command.toUtf8()).object(); }
    // The last command of a type, as an object.
    QJsonObject last(const QString &type) const {
        for (qsizetype i = sent.size() - 1; i >= 0; --i) {
            const QJsonObject o = object(sent.at(i));
            if (o.value(QStringLiteral("type")).toString() == type) return o;
        }
        return {};
    }

    QStringList sent;
    int builds = 0;
    bool disposed = false;
};

}  // namespace vantery::pages::fakes
