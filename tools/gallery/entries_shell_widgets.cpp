// Gallery pictures of the shared input widgets and dialogs.
#include "app/app_state.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruises/crew_data.h"
#include "gallery.h"
#include "platform/async/async.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// The name is read as UTF-8, so it may hold accented letters; the id is read as Latin-1 and should
// stay plain ASCII.
CrewData member(const char *id, const char *name)
{
    CrewData crew;
    crew.id = QString::fromLatin1(id);
    crew.name = QString::fromUtf8(name);
    return crew;
}

QWidget *inputsPage()
{
    const AppColors &colors = AppState::instance().colors;
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("inputsPage"));
    // The selector names the object, so the background colour does not cascade into the input
    // fields, which keep their own look.
    page->setStyleSheet(QStringLiteral("QWidget#inputsPage { background: %1; }").arg(colors.background.name()));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    AppTextFormFieldOptions name;
    name.label = QStringLiteral("Cruise name");
    name.text = QStringLiteral("Baltic 2024");
    // One line at least and at most pins the field to a single row. The description field further
    // down leaves both limits at their defaults and holds a line break, to show the other case.
    name.minLines = 1;
    name.maxLines = 1;
    name.icon = InputIcon{QStringLiteral("sailBoat"), InputIcon::Font::mdi};
    name.showIcon = true;
    layout->addWidget(new AppTextFormField(name));

    AppTextFormFieldOptions email;
    email.label = QStringLiteral("E-Mail address");
    email.text = QStringLiteral("skipper@example.org");
    email.minLines = 1;
    email.maxLines = 1;
    email.keyboardKind = KeyboardKind::emailAddress;
    auto *focused = new AppTextFormField(email);
    layout->addWidget(focused);

    AppTextFormFieldOptions notes;
    notes.label = QStringLiteral("Description");
    notes.text = QStringLiteral("Two weeks from Kiel to Stockholm\nwith a stop in Bornholm.");
    layout->addWidget(new AppTextFormField(notes));

    CashAmountFieldOptions cash;
    cash.label = QStringLiteral("Amount");
    // The amount is passed as text, with its sign and a decimal comma, not as a number.
    cash.text = QStringLiteral("-12,50");
    cash.currency = QStringLiteral("€");
    cash.color = colors.text;
    cash.icon = InputIcon{QStringLiteral("cashMultiple"), InputIcon::Font::mdi};
    cash.showIcon = true;
    layout->addWidget(new CashAmountField(cash));

    SearchFieldOptions search;
    search.label = QStringLiteral("Start place");
    search.text = QStringLiteral("Kiel");
    layout->addWidget(new SearchField(search));

    HelpTextFieldOptions help;
    help.label = AppState::instance().texts.dataRefreshInterval;
    help.text = QStringLiteral("30");
    help.helpText = AppState::instance().texts.dataRefreshIntervalHint;
    help.color = colors.text;
    help.background = colors.surface;
    layout->addWidget(new HelpTextField(help));

    QList<CrewData> crew;
    crew << member("a", "Anna Berg") << member("b", "Ben Carlsen");
    // Index 1 preselects the second member, so the list needs at least two. The callback does
    // nothing because a picture has no choice to store.
    layout->addWidget(new CrewMemberPicker(crew, crew.at(1), [](const CrewData &) {}));
    // The stretch takes up the spare height, so the fields stay together at the top instead of
    // being spread over the window.
    layout->addStretch(1);
    // The page is not in a window yet, so focus is requested from the event loop, after the caller
    // has shown it. With the field as context object, the call is dropped if the field is
    // destroyed first. One focused field among resting ones shows both looks.
    QTimer::singleShot(0, focused, [focused] {
        focused->editor()->setFocus();
    });
    return page;
}

VELMAR_GALLERY_ENTRY("input-widgets", [](QWidget *root) -> QWidget * {
    return showPage(root, inputsPage());
});

// Starts a dialog over the root window and hands back the dialog to photograph.
QWidget *openedDialog(QCoro::Task<> opening)
{
    // The task ends only when somebody answers the dialog, and nobody does here. Waiting for it
    // would block the gallery, so it is left running and the dialog is fetched from the list of
    // open ones after a short pause.
    startDetached(std::move(opening));
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    // Unlike the settings entry, this gives null when no dialog opened, so callers must cope with
    // that before using the result.
    return open.isEmpty() ? nullptr : open.last();
}

VELMAR_GALLERY_ENTRY("dialog-info", [](QWidget *root) -> QWidget * {
    const AppTexts &texts = AppState::instance().texts;
    return openedDialog(
        showInfoDialog(root,
                       texts.unfortunatelyErrorOccurred + QStringLiteral(" the connection was lost."),
                       texts.help,
                       InfoDialogOptions{QStringLiteral("https://velmar.app/documentation/"), texts.help}));
});

VELMAR_GALLERY_ENTRY("dialog-confirm", [](QWidget *root) -> QWidget * {
    const AppTexts &texts = AppState::instance().texts;
    // The wrapper awaits the answer and drops it, which yields the plain task openedDialog()
    // takes. It captures nothing on purpose: the closure is a temporary that dies while the dialog
    // is still open, whereas parameters passed by value are kept in the coroutine frame.
    return openedDialog([](QWidget *r, QString cancel, QString yes, QString message, QString title) -> QCoro::Task<> {
        co_await showConfirmDialog(cancel, yes, message, r, title);
    }(root, texts.cancel, texts.yes, texts.shouldDataBeSaved, texts.saveData));
});

VELMAR_GALLERY_ENTRY("dialog-typed-confirmation", [](QWidget *root) -> QWidget * {
    const AppTexts &texts = AppState::instance().texts;
    QWidget *dialog =
        openedDialog([](QWidget *r, QString cancel, QString yes, QString message, QString label) -> QCoro::Task<> {
            // Built before the co_await: g++ 12 destroys temporaries of a co_await expression too early.
            const TypedConfirmation typed{QStringLiteral("Baltic 2024"), label};
            // The message is passed twice, as the text and again as the title.
            co_await showConfirmDialog(cancel, yes, message, r, message, typed);
        }(root, texts.cancel, texts.yes, texts.wantDeleteEntry, texts.enterNameConfirm));
    // qobject_cast accepts null, so a dialog that failed to open just skips the typing.
    if (auto *typed = qobject_cast<TypedConfirmationDialog *>(dialog); typed != nullptr && typed->input() != nullptr) {
        // Only "Baltic 20" of the expected "Baltic 2024" is typed, so the picture shows a
        // confirmation that is still incomplete.
        QTest::keyClicks(typed->input(), QStringLiteral("Baltic 20"));
    }
    return dialog;
});

VELMAR_GALLERY_ENTRY("dialog-text-input", [](QWidget *root) -> QWidget * {
    return openedDialog([](QWidget *r) -> QCoro::Task<> {
        co_await showTextInputDialog(
            r, QStringLiteral("Name of the new route"), QStringLiteral("Route"), QStringLiteral("Route A"));
    }(root));
});

VELMAR_GALLERY_ENTRY("dialog-save-failed", [](QWidget *root) -> QWidget * {
    return openedDialog([](QWidget *r) -> QCoro::Task<> {
        co_await confirmDiscardAfterSaveFailure(r);
    }(root));
});

VELMAR_GALLERY_ENTRY("dialog-date-picker", [](QWidget *root) -> QWidget * {
    // A month of six weeks, its last day chosen.
    DatePickRequest request;
    // 1 March 2025 is a Saturday. With weeks from Monday the rows are 1-2, 3-9, 10-16, 17-23,
    // 24-30 and 31; with weeks from Sunday there are six as well.
    request.initial = QDate(2025, 3, 31);
    request.first = QDate(2000, 1, 1);
    request.last = QDate(2040, 12, 31);
    request.title = AppState::instance().texts.date;
    return openedDialog([](QWidget *r, DatePickRequest request) -> QCoro::Task<> {
        // The task is held in a named local, not as a temporary of the co_await, for the same
        // reason as the typed confirmation above. `request` is a by-value parameter and so lives
        // in the frame as long as the picker is open.
        auto ask = pickDate(r, request);
        co_await std::move(ask);
    }(root, request));
});

} // namespace
} // namespace velmar::gallery
