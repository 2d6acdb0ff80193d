#pragma once

// The organisation's custom emoji page: what they are, how many there are, who may add them,
// the add button, the painted list (with a filter when it is long), the removed ones for owners
// and admins, and the dialogs that add and rename emoji.

#include <QCoroTask>
#include <QtCore/QAbstractListModel>
#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>
#include <QtWidgets/QListView>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "vantery/core/models/emoji/custom_emoji.h"
#include "vantery/core/providers/provider_container.h"
#include "vantery/features/settings/presentation/settings_shell.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vantery {

class CustomEmojiImages;

// The rows of one list of emoji: picture, shortcode and who added it when.
class CustomEmojiListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 1, PictureRole, MenuRole };
    using Subtitle = std::function<QString(const CustomEmoji &)>;

    explicit CustomEmojiListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
    void setRows(QList<CustomEmoji> rows, Subtitle subtitle, std::function<bool(const CustomEmoji &)> hasMenu);
    void setImages(std::shared_ptr<CustomEmojiImages> images, qreal devicePixelRatio);
    const QList<CustomEmoji> &rows() const { return _rows; }
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void requestPicture(const CustomEmoji &emoji) const;
    QList<CustomEmoji> _rows;
    QStringList _subtitles;
    QList<bool> _menus;
    std::shared_ptr<CustomEmojiImages> _images;
    qreal _ratio = 1;
    mutable QHash<QString, QImage> _pictures;  // by storage key
    mutable QSet<QString> _asked;
};

// The painted list: one view, fixed row height, the actions button a hit region of each row.
class CustomEmojiListView : public QListView {
    Q_OBJECT
public:
    explicit CustomEmojiListView(const QString &key, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    static constexpr int kRowHeight = 52;
    // Where a row's menu button is painted, in the viewport's coordinates; empty without one.
    QRect menuRect(int row) const;
    // Asks for a row's menu at its button, as a click on the button does.
    void pressMenu(int row);

Q_SIGNALS:
    void menuRequested(int row, QPoint globalPos);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class CustomEmojiSettingsSection : public QWidget {
    Q_OBJECT
public:
    CustomEmojiSettingsSection(ProviderContainer &container, OrgMembership membership, QWidget *parent = nullptr);
    ~CustomEmojiSettingsSection() override;

    // The active emoji the list shows now, by name.
    QStringList shownNames() const;
    QStringList removedNames() const;
    // The actions a row offers ("custom-emoji-rename", "custom-emoji-remove", "custom-emoji-purge").
    QStringList actionsFor(const QString &name, bool removed = false) const;
    void runAction(const QString &name, const QString &action, bool removed = false);
    void choosePolicy(EmojiPolicy policy);

private:
    void rebuild();
    void refreshList();
    void showMenu(bool removed, int row, QPoint globalPos);
    void openAdd();
    static QCoro::Task<void> run(QPointer<CustomEmojiSettingsSection> self, std::function<QCoro::Task<void>()> action,
                                 QString success);
    static QCoro::Task<void> remove(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji);
    static QCoro::Task<void> purge(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji);
    static QCoro::Task<void> rename(QPointer<CustomEmojiSettingsSection> self, CustomEmoji emoji);
    CustomEmojiCatalog catalog() const;
    EmojiPolicy policy() const;
    QString subtitleOf(const CustomEmoji &emoji) const;

    ProviderContainer &_container;
    OrgMembership _membership;
    std::vector<ProviderSubscription> _subscriptions;
    std::vector<QMetaObject::Connection> _connections;
    QVBoxLayout *_layout;
    QLineEdit *_filter;
    QString _query;
    CustomEmojiListModel *_model;
    CustomEmojiListModel *_removedModel;
    CustomEmojiListView *_list;
    CustomEmojiListView *_removedList;
    QList<QWidget *> _built;
    bool _removedOpen = false;
};

// Chooses the picture, checks it and the name, and uploads.
class AddCustomEmojiDialog : public QDialog {
    Q_OBJECT
public:
    struct PickedFile {
        QString name;
        QByteArray bytes;
        QString contentType;
    };
    using PickFn = std::function<std::optional<PickedFile>(QWidget *parent)>;

    AddCustomEmojiDialog(ProviderContainer &container, QString orgId, PickFn pick, QWidget *parent = nullptr);
    // As if the user had chosen this file.
    void setFile(PickedFile file);
    std::optional<CustomEmojiProblem> problem() const;
    void add();

private:
    void refresh();
    static QCoro::Task<void> upload(QPointer<AddCustomEmojiDialog> self, PickedFile file, QString name);
    QString normalizedName() const;

    ProviderContainer &_container;
    QString _orgId;
    PickFn _pick;
    std::optional<PickedFile> _file;
    std::optional<int> _frames;
    std::optional<QSize> _size;
    bool _unreadable = false;
    bool _busy = false;
    std::optional<std::exception_ptr> _error;
    QLabel *_picture;
    QPushButton *_choose;
    QLineEdit *_name;
    QLabel *_nameError;
    QWidget *_previewBox;
    QLabel *_preview;
    QLabel *_problem;
    QLabel *_errorLabel;
    QPushButton *_addButton;
};

// The file dialog for one image; none when nothing was chosen.
std::optional<AddCustomEmojiDialog::PickedFile> pickEmojiImage(QWidget *parent);

class CustomEmojiSettingsPage : public SettingsPageScaffold {
    Q_OBJECT
public:
    explicit CustomEmojiSettingsPage(AccountEnvPtr env, QWidget *parent = nullptr);
    CustomEmojiSettingsSection *section() const { return _section; }

private:
    void rebuild();
    ProviderSubscription _org;
    QString _shownOrgId;
    OrgRole _shownRole = OrgRole::guest;
    QPointer<CustomEmojiSettingsSection> _section;
};

}  // namespace vantery
