/*
 * Runs three tools of the support page: a message sent to the users who are not excluded, a
 * mailing list put on the clipboard or into a file, and a tab that edits version policies per
 * brand. The first two are coroutines that await a dialog, unpack its QVariant answer, do the work
 * and then report through a snack bar or a failure dialog. The page may be destroyed while a
 * coroutine is suspended, so each holds a QPointer to it and tests that before using the page
 * again. The tab shows line edits that belong to the page: it moves them into cards and must hand
 * them back before it deletes those cards. Styling is kept apart from building, so freshly built
 * widgets need a styling pass afterwards.
 */
#include "messaging/support/support_tools.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/snack_bar.h"
#include "messaging/support/mailing_list.h"
#include "messaging/support/support_screen.h"
#include "messaging/support_data.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/ui/icon_font.h"
#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace velmar
{
namespace
{

// Prefix of the log lines written here, followed by the name of the step, as in "SupportScreen -
// broadcast: ".
const QString kToolsClass = QStringLiteral("SupportScreen - ");
const QColor kToolsAmber(0xFF, 0xC1, 0x07);
constexpr auto kToolsNotice = std::chrono::seconds(4);

Logger &toolsLog()
{
    return AppState::instance().logger();
}

// Takes the text by value because replace() changes it in place. A text without the placeholder
// comes back unchanged; "Send to {count} users" with 12 gives "Send to 12 users".
QString withCountText(QString text, qsizetype count)
{
    return text.replace(QStringLiteral("{count}"), QString::number(count));
}

// The tools' dialog title: amber, 20 × the icon factor.
QLabel *amberTitle(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("title"));
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                             .arg(TextStyle{kToolsAmber, 20 * iconScale(), 400}.css()));
    return label;
}

// Sets no font or colour; the caller has to run styleBoldHint() on the result. Plain text keeps
// characters such as "<" in a translation from being read as markup.
QLabel *boldHint(const QString &text, const QString &objectName)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Reads the theme colour and font scale at the moment of the call, so it has to run again after
// either changes.
void styleBoldHint(QLabel *label)
{
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                             .arg(TextStyle{themeTextColor(), 11 * fontScale(), 700}.css()));
}

AppTextFormField *dialogField(const QString &objectName, const QString &label, QStringView icon)
{
    AppTextFormFieldOptions options;
    options.label = label;
    options.maxLines = 1;
    options.icon = InputIcon{icon.toString(), InputIcon::Font::mdi};
    options.showIcon = true;
    auto *field = new AppTextFormField(options);
    field->setObjectName(objectName);
    return field;
}

// Stacks the dialog's action buttons (right-aligned) while the window is too narrow for them side by side,
// so that no label is cut off; beside each other again once they fit.
class StackedActionsWhenNarrow : public QObject
{
public:
    // The dialog becomes the parent, so this object is deleted with it and the creator need not
    // keep the pointer. The buttons must already sit in their row, because the spacing is read
    // from that row's layout here.
    StackedActionsWhenNarrow(AppDialog *dialog, QList<QPushButton *> buttons)
        : QObject(dialog)
        , m_dialog(dialog)
        , m_buttons(std::move(buttons))
    {
        if (!m_buttons.isEmpty() && m_buttons.first()->parentWidget() != nullptr
            && m_buttons.first()->parentWidget()->layout() != nullptr) {
            // apply() sets the spacing to 0 while the buttons are stacked, so the original value
            // has to be remembered before the first change.
            m_spacing = m_buttons.first()->parentWidget()->layout()->spacing();
        }
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Before the dialog lays its card out for the new size, so that the card takes the row's new height.
        if (watched == m_dialog && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            apply();
        }
        // The event is only observed: the base class returns false, and the dialog still handles
        // its own resize or show.
        return QObject::eventFilter(watched, event);
    }

private:
    void apply()
    {
        if (m_buttons.isEmpty() || m_buttons.first()->parentWidget() == nullptr) {
            return;
        }
        // Direction and per-button alignment can be switched on a box layout, so a row with
        // another kind of layout is left alone.
        auto *row = qobject_cast<QBoxLayout *>(m_buttons.first()->parentWidget()->layout());
        if (row == nullptr) {
            return;
        }
        const QMargins margins = row->contentsMargins();
        int needed = margins.left() + margins.right() + 2 * AppDialog::kWindowMarginX + 8;
        for (QPushButton *button : std::as_const(m_buttons)) {
            needed += button->sizeHint().width() + row->spacing();
        }
        const QBoxLayout::Direction direction =
            needed > m_dialog->width() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        // Resize events come in quick succession while a window is dragged; without a change of
        // direction there is nothing to lay out again.
        if (row->direction() == direction) {
            return;
        }
        row->setDirection(direction);
        row->setSpacing(direction == QBoxLayout::TopToBottom ? 0 : m_spacing);
        for (QPushButton *button : std::as_const(m_buttons)) {
            // Stacked buttons hug the right edge. An empty alignment removes that again, so that
            // side by side each button fills its cell.
            row->setAlignment(button, direction == QBoxLayout::TopToBottom ? Qt::AlignRight : Qt::Alignment());
        }
    }

    AppDialog *m_dialog;
    QList<QPushButton *> m_buttons;
    int m_spacing = 8;
};

// Empty when no brand folder is set. rebuildCards() tests for that before it marks a card as this
// application's own.
QString ownBrandKey()
{
    const std::optional<BrandAssetFolder> &folder = AppState::instance().brandAssetFolder;
    return folder ? folder->name : QString();
}

// A full-width button of the version tab.
QPushButton *versionTabButton(const QString &objectName)
{
    // Created without parent or text: the layout it is added to provides the parent, the caller
    // the text.
    auto *button = new QPushButton();
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Derives all colours from the accent in force now, so restyle() has to call it again for each
// button after a theme change.
void styleVersionTabButton(QPushButton *button)
{
    const AppColors &colors = AppState::instance().colors;
    const QColor fill = themeAccentColor();
    // Dark ink on a light accent (the dark themes), light ink on a dark one.
    const QColor ink =
        relativeLuminance(fill) > 0.4 ? colorOr(colors.primary, Qt::black) : colorOr(colors.textOnPrimary, Qt::white);
    // All four values go into a single arg() call, which fills the places in one pass, so a "%"
    // inside an inserted value is not taken for another place.
    button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; border-radius: 8px; padding: 6px 12px;"
                                         " background: %2; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:focus { border: 2px solid %4; }")
                              .arg(TextStyle{ink, 13 * fontScale(), 700}.css(),
                                   cssRgba(fill),
                                   cssRgba(darkenColor(fill, 0.08)),
                                   cssRgba(withAlpha(ink, 200))));
}

// One of the page's policy fields with its label above it, in the look of the application's inputs.
QWidget *labelledLine(QLineEdit *line, const QString &label, const QString &objectName)
{
    // The returned box becomes the parent of the line edit passed in. Deleting the box would
    // therefore delete the line too, unless it is given another parent first, as releaseFields()
    // does.
    auto *box = new QWidget();
    box->setObjectName(objectName);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *caption = new QLabel(label);
    caption->setObjectName(QStringLiteral("supportVersionFieldLabel"));
    caption->setWordWrap(true);
    column->addWidget(caption);
    line->setParent(box);
    line->setMinimumHeight(30);
    // setParent() hides a widget, and releaseFields() hides it explicitly as well, so without this
    // call the field would stay invisible inside its box.
    line->show();
    column->addWidget(line);
    return box;
}

// Searches all descendants, so one call covers a single box as well as a card with its three
// boxes. Captions are matched by object name, which leaves the card's heading and icon labels
// untouched.
void styleLabelledLine(QWidget *box)
{
    const QColor text = themeTextColor();
    for (QLabel *caption : box->findChildren<QLabel *>(QStringLiteral("supportVersionFieldLabel"))) {
        caption->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                                   .arg(TextStyle{withAlpha(text, 190), 13 * fontScale(), 400}.css()));
    }
    for (QLineEdit *line : box->findChildren<QLineEdit *>()) {
        line->setStyleSheet(QStringLiteral("QLineEdit { %1 background: transparent; border: none; border-radius: 0px;"
                                           " border-bottom: 1px solid %2; padding: 2px 0px; }"
                                           "QLineEdit:focus { border-bottom: 2px solid %3; }")
                                .arg(TextStyle{text, 15 * fontScale(), 400}.css(),
                                     cssRgba(withAlpha(text, 102)),
                                     cssRgba(themeAccentColor())));
    }
}

} // namespace

SupportToolsServices SupportToolsServices::defaults()
{
    SupportToolsServices services;
    services.broadcast = [](QPointer<QWidget> context, QString text, QString title) {
        return SupportData::supportBroadcastNotification(std::move(context), std::move(text), std::move(title));
    };
    return services;
}

// The object is created on the first call and lives until the program ends. Because a reference is
// returned, a member replaced by a caller stays replaced for later broadcasts.
SupportToolsServices &supportToolsServices()
{
    static SupportToolsServices services = SupportToolsServices::defaults();
    return services;
}

// Counts rows without looking at their addresses, unlike the mailing list, which filters for
// usable ones. Three users of whom one is excluded give 2.
int broadcastRecipientCount(const QList<SupportUserRow> &users)
{
    return static_cast<int>(std::count_if(users.cbegin(), users.cend(), [](const SupportUserRow &user) {
        return !user.supportExcluded;
    }));
}

QString versionBrandKey(const QString &typed)
{
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9_]"));
    // Lower-casing has to come before the removal, or capitals would be dropped instead of
    // converted. " My Brand-2 " becomes "My Brand-2", then "my brand-2", then "mybrand2". Input
    // such as "--" leaves an empty key, which addVersionBrand() turns away.
    return typed.trimmed().toLower().remove(outside);
}

// ---- Message to all ----

AppDialog *buildBroadcastDialog(QWidget *context, int recipients)
{
    // The number of recipients appears only on the send button; it plays no part in the answer the
    // dialog closes with.
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("supportBroadcastDialog"));
    dialog->setWindowTitle(texts.messageToAll);
    dialog->setTitleWidget(amberTitle(texts.messageToAll));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    AppTextFormField *title =
        dialogField(QStringLiteral("supportBroadcastTitle"), texts.titleMessaging, u"formatTitle");
    AppTextFormFieldOptions messageOptions;
    messageOptions.label = texts.message;
    messageOptions.keyboardKind = KeyboardKind::multiline;
    messageOptions.minLines = 4;
    messageOptions.maxLines = 8;
    messageOptions.icon = InputIcon{QStringLiteral("messageTextOutline"), InputIcon::Font::mdi};
    messageOptions.showIcon = true;
    auto *message = new AppTextFormField(messageOptions);
    message->setObjectName(QStringLiteral("supportBroadcastMessage"));
    column->addWidget(title);
    column->addWidget(message);
    // Enter in the title goes on to the message.
    QObject::connect(title->lineEdit(), &QLineEdit::returnPressed, message, [message] {
        // The message field has several lines, so the focus goes to its editor() rather than to a
        // line edit.
        message->editor()->setFocus(Qt::TabFocusReason);
    });
    dialog->setContent(content, AppDialog::ContentHeight::content);

    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("supportBroadcastCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &AppDialog::reject);
    QPushButton *send = dialog->addTextAction(withCountText(texts.sendToCountUsers, recipients));
    send->setObjectName(QStringLiteral("supportBroadcastSend"));
    send->setIcon(mdiIcon(u"bullhorn", send->palette().color(QPalette::ButtonText), 20));
    QObject::connect(send, &QPushButton::clicked, dialog, [dialog, title, message] {
        const QString titleText = title->text().trimmed();
        const QString messageText = message->text().trimmed();
        // Texts are trimmed before the test, so a message of spaces alone counts as empty. The
        // dialog then simply stays open with what was typed.
        if (!titleText.isEmpty() && !messageText.isEmpty()) {
            dialog->closeWith(QStringList{titleText, messageText});
        }
    });
    // Has to come after the buttons were added, since it reads the spacing of their row. The
    // dialog owns it.
    new StackedActionsWhenNarrow(dialog, {cancel, send});
    return dialog;
}

// Awaits the dialog, then the sending, then reports. The number on the button is counted from the
// loaded users beforehand; the number in the final notice is the one the service returns, so the
// two can differ.
QCoro::Task<> supportBroadcast(SupportScreen *screen)
{
    // Turns null when the page is destroyed, which the raw pointer cannot show. After each wait
    // the raw pointer is used only once this one has been tested.
    QPointer<SupportScreen> self(screen);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = openDialog(buildBroadcastDialog(screen, broadcastRecipientCount(screen->state().users)));
    const QVariant answer = co_await std::move(ask);
    // Without a valid answer there is nothing to send, and the values read below would not exist.
    if (!self || !answer.isValid()) {
        co_return;
    }
    const QStringList values = answer.toStringList();
    // Stays empty when sending throws. That keeps a failure apart from a result of 0, which is
    // reported as a normal count.
    std::optional<int> reached;
    try {
        // The dialog answers with [title, message], while the service takes the text before the
        // title, hence index 1 ahead of index 0.
        auto send = supportToolsServices().broadcast(QPointer<QWidget>(screen), values.at(1), values.at(0));
        reached = co_await std::move(send);
    } catch (...) {
        // Logged before the page is tested, so a failure is recorded even if the page has gone.
        // The failure dialog has to wait until after the handler, because co_await is not allowed
        // inside a catch block.
        toolsLog().error(kToolsClass + QStringLiteral("broadcast: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (!reached) {
        auto info = showInfoDialog(screen, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_await std::move(info);
        co_return;
    }
    SnackBar::hideCurrent(screen);
    SnackBar::show(screen, withCountText(texts.messageSentCountUsers, *reached), kToolsNotice);
}

// ---- Mailing list ----

AppDialog *buildMailingListDialog(QWidget *context, int recipients, const QString &listName)
{
    // Closes with [action, name], the name exactly as typed; exportSupportMailingList() trims it
    // and replaces a blank one.
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("supportMailingListDialog"));
    dialog->setWindowTitle(texts.mailingListForThunderbird);
    dialog->setTitleWidget(amberTitle(texts.mailingListForThunderbird));

    auto *content = new QWidget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    AppTextFormField *name =
        dialogField(QStringLiteral("supportMailingListName"), texts.listNameMessaging, u"emailMultipleOutline");
    name->setText(listName);
    column->addWidget(name);
    auto *count = new QLabel(withCountText(texts.countRecipientsCurrentUserList, recipients));
    count->setObjectName(QStringLiteral("supportMailingListCount"));
    count->setWordWrap(true);
    count->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
    column->addWidget(count);
    QLabel *hint = boldHint(texts.importLdifFileThunderbirdVia, QStringLiteral("supportMailingListHint"));
    styleBoldHint(hint);
    column->addWidget(hint);
    dialog->setContent(content, AppDialog::ContentHeight::content);

    // Captures the two pointers by value, and each handler below keeps its own copy, so they go on
    // working after this function has returned.
    const auto answer = [dialog, name](MailingListAction action) {
        dialog->closeWith(QVariantList{static_cast<int>(action), name->text()});
    };
    QObject::connect(name->lineEdit(), &QLineEdit::returnPressed, dialog, [answer] {
        answer(MailingListAction::save);
    });
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    cancel->setObjectName(QStringLiteral("supportMailingListCancel"));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &AppDialog::reject);
    // Taken from the cancel button's palette so that both icons below have the colour of the
    // button text.
    const QColor ink = cancel->palette().color(QPalette::ButtonText);
    QPushButton *copy = dialog->addTextAction(texts.copyAddresses);
    copy->setObjectName(QStringLiteral("supportMailingListCopy"));
    copy->setIcon(mdiIcon(u"contentCopy", ink, 20));
    QObject::connect(copy, &QPushButton::clicked, dialog, [answer] {
        answer(MailingListAction::copy);
    });
    QPushButton *save = dialog->addTextAction(texts.saveLdif);
    save->setObjectName(QStringLiteral("supportMailingListSave"));
    save->setIcon(mdiIcon(u"checkCircleOutline", ink, 20));
    QObject::connect(save, &QPushButton::clicked, dialog, [answer] {
        answer(MailingListAction::save);
    });
    new StackedActionsWhenNarrow(dialog, {cancel, copy, save});
    return dialog;
}

// Narrows the users the page currently shows to those not excluded and with a usable address, asks
// for a name and an action, then copies or saves. The rows are settled before the dialog opens, so
// its count matches the result even if the page's list changes meanwhile.
QCoro::Task<> exportSupportMailingList(SupportScreen *screen)
{
    QPointer<SupportScreen> self(screen);
    const AppTexts &texts = AppState::instance().texts;
    QList<SupportUserRow> listed = screen->shownUsers();
    // Works on a local list, so removing rows here leaves the page's own users as they are.
    listed.removeIf([](const SupportUserRow &user) {
        return user.supportExcluded;
    });
    const QList<SupportUserRow> rows = mailingListUsableRows(listed);
    // With nobody left there is nothing to choose, so a notice takes the place of the dialog.
    if (rows.isEmpty()) {
        SnackBar::hideCurrent(screen);
        SnackBar::show(screen, texts.noUsersEMailAddress, kToolsNotice);
        co_return;
    }
    const QString defaultName = defaultMailingListName(ownBrandKey());
    auto ask = openDialog(buildMailingListDialog(screen, static_cast<int>(rows.size()), defaultName));
    const QVariant answer = co_await std::move(ask);
    if (!self || !answer.isValid()) {
        co_return;
    }
    const QVariantList values = answer.toList();
    // The action travelled as an int inside the QVariant list and is turned back into the enum
    // here; the order must match the one in buildMailingListDialog().
    const auto action = static_cast<MailingListAction>(values.at(0).toInt());
    const QString typed = values.at(1).toString().trimmed();
    // A name of spaces alone trims to nothing and falls back to the suggested one, so the list and
    // its file name are based on the same text in either case.
    const QString listName = typed.isEmpty() ? defaultName : typed;

    QString notice;
    bool failed = false;
    try {
        if (action == MailingListAction::copy) {
            QClipboard *clipboard = QGuiApplication::clipboard();
            if (clipboard == nullptr) {
                // Thrown to reach the shared handler below, so a missing clipboard ends in the
                // same log entry and dialog as a failed file write.
                throw AppError(QStringLiteral("no clipboard"));
            }
            clipboard->setText(mailingListAddresses(rows));
            notice = withCountText(texts.countAddressesCopiedClipboard, rows.size());
        } else {
            // The content is complete before the path is asked for, so the wait for the user
            // cannot change what is written.
            const QByteArray bytes = buildMailingListLdif(listName, rows).toUtf8();
            auto where = askSaveAsPath(screen, mailingListFileName(listName));
            const std::optional<QString> path = co_await std::move(where);
            if (!path) {
                // No path means there is nowhere to write: this ends quietly, with neither a
                // failure dialog nor a success notice.
                co_return;
            }
            QString error;
            if (!writeFileFlushed(*path, bytes, &error)) {
                // Turns the false result and its error text into an exception, so both branches
                // report failure in one way.
                throw AppError(error);
            }
            notice = withCountText(texts.listCountAddressesSaved, rows.size());
        }
    } catch (...) {
        // Only noted here, since the handler cannot await the dialog that tells the user.
        failed = true;
        toolsLog().error(kToolsClass + QStringLiteral("mailing list: ") + errorText(std::current_exception()));
    }
    if (!self) {
        co_return;
    }
    if (failed) {
        auto info = showInfoDialog(screen, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_await std::move(info);
        co_return;
    }
    SnackBar::hideCurrent(screen);
    SnackBar::show(screen, notice, kToolsNotice);
}

// ---- App version tab ----

SupportVersionTab::SupportVersionTab(SupportScreen *screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_scroll(new QScrollArea())
    , m_cardsLayout(new QVBoxLayout())
    , m_hint(boldHint(QString(), QStringLiteral("supportVersionHint")))
    , m_newBrandLabel(new QLabel())
    , m_addBrand(versionTabButton(QStringLiteral("supportAddBrandButton")))
{
    // The widgets and the card layout made in the initializer list have no parent yet; they get
    // one as they are added below.
    setObjectName(QStringLiteral("supportVersionTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll->setObjectName(QStringLiteral("supportVersionScroll"));
    // Lets the content take the width of the visible area. With the horizontal bar switched off,
    // long labels wrap instead of running out of reach.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("supportVersionContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(0);
    column->addWidget(m_hint);
    column->addSpacing(8);
    m_cardsLayout->setContentsMargins(0, 0, 0, 0);
    m_cardsLayout->setSpacing(12);
    // The cards have a layout of their own, so rebuildCards() can replace them without disturbing
    // the hint above or the new-brand field below.
    column->addLayout(m_cardsLayout);
    column->addSpacing(16);
    m_newBrandLabel->setObjectName(QStringLiteral("supportNewBrandLabel"));
    m_newBrandLabel->setWordWrap(true);
    auto *newBrand = new QWidget();
    auto *newBrandColumn = new QVBoxLayout(newBrand);
    newBrandColumn->setContentsMargins(0, 0, 0, 0);
    newBrandColumn->setSpacing(2);
    newBrandColumn->addWidget(m_newBrandLabel);
    QLineEdit *field = screen->newBrandField();
    // This field comes from the page as well, but is moved only once: it stays here while the
    // cards are rebuilt, because releaseFields() goes through the policy fields alone.
    field->setParent(newBrand);
    field->setMinimumHeight(30);
    field->show();
    newBrandColumn->addWidget(field);
    m_newBrandLabel->setBuddy(field);
    column->addWidget(newBrand);
    column->addSpacing(8);
    column->addWidget(m_addBrand);
    column->addStretch(1);
    m_scroll->setWidget(content);

    QPointer<SupportVersionTab> self(this);
    connect(m_addBrand, &QPushButton::clicked, this, [self] {
        if (self) {
            // A click handler cannot await, so the coroutine runs detached and guards itself
            // against the tab or the page going away.
            startDetached(self->addVersionBrand());
        }
    });
    connect(screen, &SupportScreen::stateChanged, this, [this] {
        followState();
    });

    retranslate();
    // Must precede restyle(), which loops over the cards and would find none to style.
    rebuildCards();
    restyle();
}

QStringList SupportVersionTab::cardBrands() const
{
    QStringList brands;
    for (const Card &card : m_cards) {
        brands.append(card.brand);
    }
    return brands;
}

// Gives an empty string for a brand without a card.
QString SupportVersionTab::cardHeading(const QString &brand) const
{
    for (const Card &card : m_cards) {
        if (card.brand == brand) {
            return card.heading->text();
        }
    }
    return {};
}

// Returns null for a brand without a card. The button is deleted at the next rebuild, so a caller
// should fetch it anew rather than hold on to it.
QPushButton *SupportVersionTab::saveButton(const QString &brand) const
{
    for (const Card &card : m_cards) {
        if (card.brand == brand) {
            return card.save;
        }
    }
    return nullptr;
}

// Compares the brands as an ordered list: going from [a, b] to [b, a] rebuilds the cards, while a
// changed minimum version under the same brands does not. That avoids tearing down the cards at
// each state change.
void SupportVersionTab::followState()
{
    if (!m_screen) {
        return;
    }
    QStringList brands;
    for (const AppVersionPolicy &policy : m_screen->state().versionPolicies) {
        brands.append(policy.brand);
    }
    if (brands != m_builtBrands || m_screen->state().installedVersion != m_builtVersion) {
        rebuildCards();
        restyle();
    }
}

void SupportVersionTab::releaseFields()
{
    if (!m_screen) {
        return;
    }
    for (const SupportPolicyFields &fields : m_screen->policyFields()) {
        for (QLineEdit *line : {fields.minVersion, fields.recommendedVersion, fields.appStoreId}) {
            // Skips a missing field and one already back with the page, so calling this twice in a
            // row does no harm.
            if (line != nullptr && line->parent() != m_screen) {
                // On the page the field has no place in a layout, so it has to stay hidden until
                // labelledLine() takes it up again.
                line->hide();
                line->setParent(m_screen);
            }
        }
    }
}

// Throws the cards away and builds them from the page's state, leaving them unstyled: each caller
// runs restyle() afterwards. Text typed but not yet saved survives, because the same line edits
// move into the new cards.
void SupportVersionTab::rebuildCards()
{
    // Has to come before the deletion below: the fields are children of the frames and would be
    // destroyed with them.
    releaseFields();
    for (const Card &card : std::as_const(m_cards)) {
        delete card.frame;
    }
    m_cards.clear();
    m_builtBrands.clear();
    // Tested after the clearing, so once the page is gone the tab ends up without cards instead of
    // keeping dead pointers.
    if (!m_screen) {
        return;
    }
    const AppTexts &texts = AppState::instance().texts;
    const QString own = ownBrandKey();
    m_builtVersion = m_screen->state().installedVersion;
    for (const AppVersionPolicy &policy : m_screen->state().versionPolicies) {
        // Recorded before the check for fields. Otherwise a brand skipped below would be missing
        // from the list, and followState() would see a difference and rebuild at each state
        // change.
        m_builtBrands.append(policy.brand);
        const auto fields = m_screen->policyFields().constFind(policy.brand);
        if (fields == m_screen->policyFields().cend()) {
            continue;
        }
        Card card;
        card.brand = policy.brand;
        auto *frame = new QFrame();
        frame->setObjectName(QStringLiteral("supportVersionCard"));
        frame->setProperty("brand", policy.brand);
        auto *shadow = new QGraphicsDropShadowEffect(frame);
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 3);
        shadow->setColor(QColor(0, 0, 0, 60));
        frame->setGraphicsEffect(shadow);
        auto *column = new QVBoxLayout(frame);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(12);

        auto *headRow = new QHBoxLayout();
        headRow->setSpacing(8);
        auto *icon = new QLabel();
        icon->setObjectName(QStringLiteral("supportVersionCardIcon"));
        headRow->addWidget(icon, 0, Qt::AlignTop);
        QString heading = policy.brand;
        // For the brand "demo", the text "This app" and version 2.1.0, the heading reads "demo
        // (This app: 2.1.0)"; other brands show their key alone.
        if (!own.isEmpty() && policy.brand == own) {
            heading += QStringLiteral(" (") + texts.thisApp + QStringLiteral(": ") + m_builtVersion + u')';
        }
        auto *title = new QLabel(heading);
        title->setObjectName(QStringLiteral("supportVersionCardBrand"));
        title->setWordWrap(true);
        // Shows the brand key literally, whatever characters it contains.
        title->setTextFormat(Qt::PlainText);
        headRow->addWidget(title, 1);
        column->addLayout(headRow);
        card.heading = title;

        // A hint for on-screen keyboards; it does not check what is typed or pasted.
        fields->appStoreId->setInputMethodHints(inputMethodHintsFor(KeyboardKind::number));
        column->addWidget(
            labelledLine(fields->minVersion, texts.minimumVersionForceUpdate, QStringLiteral("supportVersionMinimum")));
        column->addWidget(labelledLine(
            fields->recommendedVersion, texts.recommendedVersionHint, QStringLiteral("supportVersionRecommended")));
        column->addWidget(
            labelledLine(fields->appStoreId, texts.appleAppStoreIdNumeric, QStringLiteral("supportVersionAppStore")));

        QPushButton *save = versionTabButton(QStringLiteral("supportVersionSave"));
        save->setText(texts.save);
        column->addWidget(save);
        card.save = save;
        // The handler needs its own copy: policy refers to an element of the page's list, which
        // addVersionBrand() replaces as a whole.
        const QString brand = policy.brand;
        QPointer<SupportScreen> screen = m_screen;
        connect(save, &QPushButton::clicked, this, [screen, brand] {
            if (screen) {
                startDetached(screen->saveVersionPolicy(brand));
            }
        });
        card.frame = frame;
        m_cardsLayout->addWidget(frame);
        m_cards.append(card);
    }
}

// Saves the new policy, reads the full list back and rebuilds the cards from it, so what appears
// is what the service returns and not a local guess.
QCoro::Task<> SupportVersionTab::addVersionBrand()
{
    QPointer<SupportVersionTab> self(this);
    // The tab and the page are guarded separately, since either may be gone after a wait.
    QPointer<SupportScreen> screen = m_screen;
    if (!screen) {
        co_return;
    }
    const QString key = versionBrandKey(screen->newBrandField()->text());
    // The known brands are those the page has fields for. Typing "Demo" when "demo" exists stops
    // here, because the key is already in lower case.
    if (key.isEmpty() || screen->policyFields().contains(key)) {
        co_return;
    }
    AppVersionPolicy policy;
    policy.brand = key;
    // Stays false both when the service reports failure and when it throws, so the two end in the
    // same dialog; an exception is logged as well.
    bool saved = false;
    try {
        auto save = screen->services().savePolicy(QPointer<QWidget>(screen.data()), policy);
        saved = co_await std::move(save);
    } catch (...) {
        toolsLog().error(kToolsClass + QStringLiteral("addVersionBrand: ") + errorText(std::current_exception()));
    }
    if (!screen || !self) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    if (!saved) {
        auto info = showInfoDialog(screen, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_await std::move(info);
        co_return;
    }
    // Cleared only after a successful save, so a failed attempt leaves the typed key in place for
    // another try.
    screen->newBrandField()->clear();
    // Stays empty when loading throws. The brand is saved by then, so the error is only logged and
    // the present cards remain.
    std::optional<QList<AppVersionPolicy>> policies;
    try {
        auto load = screen->services().loadPolicies();
        policies = co_await std::move(load);
    } catch (...) {
        toolsLog().error(kToolsClass + QStringLiteral("addVersionBrand: ") + errorText(std::current_exception()));
    }
    if (!screen || !self || !policies) {
        co_return;
    }
    // The order matters: the fields are filled from the new state, and rebuildCards() passes over
    // a brand that has no fields yet.
    screen->mutableState().versionPolicies = std::move(*policies);
    screen->fillPolicyFields();
    rebuildCards();
    restyle();
}

// Covers only the texts that outlive a rebuild. Captions and buttons inside the cards take theirs
// in rebuildCards().
void SupportVersionTab::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_hint->setText(texts.versionFormatHint);
    m_newBrandLabel->setText(texts.newBrandAssetFolderName);
    m_addBrand->setText(texts.addBrand);
}

// Applies the current theme and font scale to everything on the tab. It creates no widgets, so it
// can be repeated at will.
void SupportVersionTab::restyle()
{
    const QColor text = themeTextColor();
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QWidget#supportVersionContent { background: transparent; }"));
    styleBoldHint(m_hint);
    m_newBrandLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }")
                                       .arg(TextStyle{withAlpha(text, 190), 13 * fontScale(), 400}.css()));
    if (m_screen) {
        // The field's parent is the box built in the constructor. The caption there has another
        // object name than the ones searched for, which is why it is styled separately above.
        styleLabelledLine(m_screen->newBrandField()->parentWidget());
    }
    styleVersionTabButton(m_addBrand);
    const QColor cardColor = darkenColor(themeSurfaceColor(), 0.05);
    for (const Card &card : std::as_const(m_cards)) {
        // The object name in the selector matters: QLabel derives from QFrame, so a plain QFrame
        // rule would also paint this background behind the labels inside the card.
        card.frame->setStyleSheet(QStringLiteral("QFrame#supportVersionCard { background: %1; border-radius: 8px; }")
                                      .arg(cssRgba(cardColor)));
        // Looked up by name because Card keeps no pointer to the icon; the pixmap is drawn anew
        // since its colour is fixed once rendered.
        if (auto *icon = card.frame->findChild<QLabel *>(QStringLiteral("supportVersionCardIcon"))) {
            icon->setPixmap(mdiIcon(u"tagOutline", text, 22).pixmap(22, 22));
        }
        card.heading->setStyleSheet(
            QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
        styleLabelledLine(card.frame);
        styleVersionTabButton(card.save);
    }
}

void SupportVersionTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // Headings, captions and save buttons get their texts when a card is built, so a new
        // language needs new cards, and these in turn need restyle().
        rebuildCards();
        restyle();
    }
}

void SupportVersionTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt calls showEvent() at each show, not just the first, and m_rebuildConnected carries its
    // value from one call to the next. The callback renews the styling alone and leaves cards and
    // texts as they are.
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

} // namespace velmar
