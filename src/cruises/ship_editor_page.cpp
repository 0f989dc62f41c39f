/*
 * Edits the ship of one cruise in a form of labelled fields, saves it with the cruise and can
 * delete it for good. One table binds the fields to their texts, input kind and ShipData member;
 * building, filling, reading back and translating the form all loop over it. Typed values stay in
 * the fields until a save copies them into the edited cruise, and the arrow, Escape and the save
 * button all take that route. Saving and deleting are coroutines, so after a wait they check that
 * the screen still exists before touching it again. The form closes once, through closeWith, whose
 * value openShipEditor hands to its caller.
 */
#include "cruises/ship_editor_page.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/labelled_help_field.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kShipCardRadius = 10;
constexpr int kShipCardMaxWidth = 760;
constexpr int kShipFieldGap = 5;
// In logical pixels; the logo's pixmap is scaled up from this by the screen's device pixel ratio.
constexpr int kShipLogoSide = 60;
constexpr int kShipCardButtonIcon = 36;
// The form's field ground: the card colour darkened by this much lightness.
constexpr double kShipFieldDarken = 0.2;

// Decides a field's keyboard and character filter only. Whether the value is stored as text or
// number follows from which member pointer its row sets.
enum class ShipInput { text, wholeNumber, decimalNumber };

// One field of the form: its texts, its input and the ship value it edits (a text or a number).
struct ShipFieldRow {
    // Also the position of the field's widget in m_fields.
    ShipField field;
    // Pointers to members rather than strings, so that retranslate can look the texts up again
    // after a change of language.
    QString AppTexts::*label;
    QString AppTexts::*explanation;
    ShipInput input;
    // Exactly one of `text` and `number` is set in a row and the other is null; showShip and
    // copyFormIntoCruise test `text` and otherwise use `number` without a further check.
    QString ShipData::*text;
    double ShipData::*number;
};

// The order is both the order on screen and the order in m_fields, which is later indexed with
// int(row.field). A row therefore has to stand at the position of its ShipField value: the row at
// index 2 must carry the field whose value is 2. A row out of place would show and save values in
// the wrong field.
const ShipFieldRow kShipFieldRows[] = {
    {ShipField::name,
     &AppTexts::nameOfTheShip,
     &AppTexts::enterNameShipUnitNone,
     ShipInput::text,
     &ShipData::name,
     nullptr},
    {ShipField::modelName,
     &AppTexts::modelname,
     &AppTexts::enterModelNameShipUnit,
     ShipInput::text,
     &ShipData::modelName,
     nullptr},
    {ShipField::yearOfConstruction,
     &AppTexts::yearOfConstruction,
     &AppTexts::yearWhichShipWasBuilt,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::yearOfConstruction},
    {ShipField::lengthOverall,
     &AppTexts::lengthOverall,
     &AppTexts::lengthShipIncludingAppendagesUnit,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::lengthOverall},
    {ShipField::width,
     &AppTexts::width,
     &AppTexts::widthShipUnitMeters,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::width},
    {ShipField::draught,
     &AppTexts::draught,
     &AppTexts::draughtShipUnitMeters,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::draught},
    {ShipField::cabins,
     &AppTexts::numberOfCabins,
     &AppTexts::numberCabinsUnitNone,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::cabins},
    {ShipField::berth,
     &AppTexts::numberOfBerths,
     &AppTexts::numberBerthsUnitNone,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::berth},
    {ShipField::additionalBerth,
     &AppTexts::numberOfAdditionalBerths,
     &AppTexts::numberAdditionalBerthsUnitNone,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::additionalBerth},
    {ShipField::toilets,
     &AppTexts::numberOfToilets,
     &AppTexts::numberAvailableToiletsUnitNone,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::toilets},
    {ShipField::maxPersons,
     &AppTexts::maximumNumberOfPersons,
     &AppTexts::maximumNumberPersonsShipUnit,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::maxPersons},
    {ShipField::oarBlades,
     &AppTexts::numberOfOarBlades,
     &AppTexts::numberAvailableOarsUnitNone,
     ShipInput::wholeNumber,
     nullptr,
     &ShipData::oarBlades},
    {ShipField::engineType,
     &AppTexts::engineDesignation,
     &AppTexts::engineTypeDesignationUnitNone,
     ShipInput::text,
     &ShipData::engineType,
     nullptr},
    {ShipField::engineManufactor,
     &AppTexts::engineManufactor,
     &AppTexts::nameEngineManufacturerUnitNone,
     ShipInput::text,
     &ShipData::engineManufactor,
     nullptr},
    {ShipField::fuelTankSize,
     &AppTexts::fuelTankSize,
     &AppTexts::fuelTankCapacityUnitLiters,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::fuelTankSize},
    {ShipField::waterTankSize,
     &AppTexts::waterTankSize,
     &AppTexts::capacityFreshWaterTankUnit,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::waterTankSize},
    {ShipField::deposit,
     &AppTexts::deposit,
     &AppTexts::depositCharteringShipUnitEuro,
     ShipInput::decimalNumber,
     nullptr,
     &ShipData::deposit},
};

// Catches a row added or dropped without its counterpart in kFieldCount. It compares the counts
// only, not the order of the rows.
static_assert(std::size(kShipFieldRows) == ShipAddChangeScreen::kFieldCount);

Logger &shipEditorLog()
{
    return AppState::instance().logger();
}

// Returns the button without a parent; the layout it is added to gives it one. The 36 pixel icon
// leaves 10 pixels on each side of the 56 pixel button, and restyle's corner radius of 28 is half
// that side, which makes the highlight a circle, so these sizes change together.
QToolButton *shipCardButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(56, 56);
    button->setIconSize(QSize(kShipCardButtonIcon, kShipCardButtonIcon));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The card that holds the form; as wide as the page up to a readable measure.
class ShipEditorCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The surface colour is read at each paint, so a change of theme needs a repaint and no stored
    // colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kShipCardRadius, kShipCardRadius);
    }
};

// Tries the logo of the brand's asset folder first and the built-in one second. The result is a
// null pixmap when neither loads, which leaves the logo label blank.
QPixmap shipEditorLogo(qreal ratio)
{
    const AppState &state = AppState::instance();
    QPixmap logo;
    if (state.brandAssetFolder) {
        logo = QPixmap(state.brandAssetFolder->resourcePath(QStringLiteral("/icons/logo_common.png")));
    }
    // Reached without a brand folder as well as when its file is missing or unreadable, since
    // QPixmap reports both by staying null.
    if (logo.isNull()) {
        logo = QPixmap(QStringLiteral(":/assets/velmar/icons/logo_common.png"));
    }
    if (logo.isNull()) {
        return logo;
    }
    // Filling its square, sharp on dense screens.
    QPixmap scaled =
        logo.scaled(QSize(kShipLogoSide, kShipLogoSide) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Makes the enlarged pixmap occupy its logical size again: at a ratio of 1.5 it is scaled to
    // 90 by 90 pixels and still drawn as 60 by 60. Without this it would overflow its fixed label.
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

// Builds the whole form, then fills, labels and colours it, in that order, because the last three
// steps reach the fields through m_fields. The cruise behind `edit` has to be alive here: it is
// read without the cruiseAlive check that the later actions make.
ShipAddChangeScreen::ShipAddChangeScreen(CruiseEdit *edit, QWidget *parent)
    : QWidget(parent)
    , m_edit(edit)
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::shipsManagement))
    , m_save(shipCardButton(QStringLiteral("shipSaveButton")))
    , m_delete(shipCardButton(QStringLiteral("shipDeleteButton")))
    , m_logo(new QLabel())
{
    // Checked in debug builds only; callers must never pass null.
    Q_ASSERT(edit != nullptr);
    setObjectName(QStringLiteral("shipAddChangeScreen"));

    // A cruise without ship gets an empty one before anything is shown.
    m_shipBefore = cruise().ship;
    // m_shipBefore is copied before this step so that it can stay empty. Taken afterwards, it
    // would hold the default ship, and discarding would leave a ship in a cruise that had none.
    if (!cruise().ship) {
        cruise().ship = ShipData::newDefault();
    }
    m_storedName = cruise().ship->name;
    // The form has no field for the document path, so it is kept here and written back by
    // copyFormIntoCruise.
    m_pathPDF = cruise().ship->pathPDF;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first and may stay after a failed save: the form closes itself.
    m_appBar->setBackClosesPage(false);
    m_appBar->setActions({m_help});
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(shipSave());
    });
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(shipSave());
    });
    connect(m_delete, &QToolButton::clicked, this, [this] {
        startDetached(shipDelete());
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("shipEditorScroll"));
    // Lets the holder follow the viewport's width, which the card's centring relies on; the
    // horizontal scroll bar is off, so content wider than the page could not be reached by it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#shipEditorScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);

    auto *card = new ShipEditorCard();
    card->setObjectName(QStringLiteral("shipEditorCard"));
    card->setMaximumWidth(kShipCardMaxWidth);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card->setGraphicsEffect(shadow);
    auto *holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(4, 4, 4, 12);
    // As wide as the page up to the card's measure, centred beyond it.
    auto *centred = new QHBoxLayout();
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // The stretch of 100 against 1 on each side gives the card nearly the full width until its
    // maximum stops it; the rest is then shared by the sides. With 1000 pixels to share, the card
    // takes 760 and each side 120.
    centred->addWidget(card, 100);
    centred->addStretch(1);
    holderLayout->addLayout(centred);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 8, 12, 12);
    cardLayout->setSpacing(kShipFieldGap);

    auto *actions = new QHBoxLayout();
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(16);
    actions->addStretch(1);
    actions->addWidget(m_save);
    actions->addWidget(m_delete);
    m_logo->setObjectName(QStringLiteral("shipEditorLogo"));
    m_logo->setFixedSize(kShipLogoSide, kShipLogoSide);
    actions->addWidget(m_logo);
    actions->addStretch(1);
    cardLayout->addLayout(actions);

    auto *divider = new QFrame();
    divider->setObjectName(QStringLiteral("shipEditorDivider"));
    divider->setFixedHeight(3);
    cardLayout->addWidget(divider);
    cardLayout->addSpacing(4);

    // Matches a single digit, point or comma. Both number kinds use it and differ only in the
    // keyboard they ask for.
    static const QRegularExpression numberCharacters(QStringLiteral("[0-9.,]"));
    for (const ShipFieldRow &row : kShipFieldRows) {
        LabelledHelpFieldOptions options;
        switch (row.input) {
        case ShipInput::text:
            options.keyboardKind = KeyboardKind::text;
            break;
        case ShipInput::wholeNumber:
            options.keyboardKind = KeyboardKind::number;
            options.inputFilter = numberCharacters;
            break;
        case ShipInput::decimalNumber:
            options.keyboardKind = KeyboardKind::signedDecimal;
            options.inputFilter = numberCharacters;
            break;
        }
        auto *field = new LabelledHelpField(std::move(options));
        field->setObjectName(QStringLiteral("shipField%1").arg(int(row.field)));
        // Appended in table order, which is what makes int(row.field) a valid index everywhere
        // else.
        m_fields.append(field);
        cardLayout->addWidget(field);
    }
    // Tab goes from the buttons through the fields in the order shown.
    QWidget::setTabOrder(m_save, m_delete);
    QWidget *previous = m_delete;
    for (LabelledHelpField *field : std::as_const(m_fields)) {
        QWidget::setTabOrder(previous, field->lineEdit());
        QWidget::setTabOrder(field->lineEdit(), field->helpButton());
        previous = field->helpButton();
    }

    showShip(*cruise().ship);
    retranslate();
    restyle();
}

// False once closeWith has run, and also while the screen or a parent of it is hidden. The
// coroutines ask this before showing dialogs or closing the page.
bool ShipAddChangeScreen::shown() const
{
    return !m_closed && isVisible();
}

void ShipAddChangeScreen::showShip(const ShipData &ship)
{
    for (const ShipFieldRow &row : kShipFieldRows) {
        // Only the chosen branch is evaluated, so a null member pointer is never followed.
        const QString text = row.text != nullptr ? ship.*(row.text) : shipNumberText(ship.*(row.number));
        m_fields.at(int(row.field))->setText(text);
    }
}

// Overwrites only the members named in the table and the document path. The rest of the ship, such
// as its id, keeps its value, which the list update in shipSave and the comparison in shipDelete
// depend on.
void ShipAddChangeScreen::copyFormIntoCruise()
{
    if (!cruise().ship) {
        cruise().ship = ShipData::newDefault();
    }
    ShipData &ship = *cruise().ship;
    for (const ShipFieldRow &row : kShipFieldRows) {
        const QString text = m_fields.at(int(row.field))->text();
        if (row.text != nullptr) {
            ship.*(row.text) = text;
        } else {
            ship.*(row.number) = parseShipNumber(text);
        }
    }
    ship.pathPDF = m_pathPDF;
}

// Sets titles, tooltips and labels but no field contents, so it can run while the user is typing.
void ShipAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.addShip);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_delete->setToolTip(texts.deleteEntry);
    m_delete->setAccessibleName(texts.deleteEntry);
    for (const ShipFieldRow &row : kShipFieldRows) {
        m_fields.at(int(row.field))->setLabel(texts.*(row.label), texts.*(row.explanation));
    }
}

// Reads the theme colours afresh and applies them to the parts that keep their own copy. It is
// safe to repeat, and it runs at construction and again through followRebuilds.
void ShipAddChangeScreen::restyle()
{
    const QColor text = themeTextColor();
    const QColor fill = darkenColor(themeSurfaceColor(), kShipFieldDarken);
    // The bar goes first so that the arrow set next is the one that stays.
    m_appBar->restyle();
    // The leading arrow saves before leaving; drawn as the form's own arrow rather than the bar's back icon.
    QToolButton *back = m_appBar->backButton();
    back->setIcon(mdiIcon(u"arrowLeft", QColor(Qt::white), 32));
    back->setIconSize(QSize(32, 32));
    // Focus stands after hover because, of two rules of equal weight, the later one wins: a
    // focused button keeps its border and stronger ground under the mouse. %2 is used twice and
    // filled by the same argument.
    const QString buttonCss =
        QStringLiteral("QToolButton { border: none; border-radius: 28px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:focus { background: %2; border: 2px solid %3; }"
                       "QToolButton:pressed { background: %2; }")
            .arg(cssRgba(withAlpha(text, 28)), cssRgba(withAlpha(text, 50)), cssRgba(text));
    m_save->setIcon(mdiIcon(u"checkCircleOutline", text, kShipCardButtonIcon));
    m_save->setStyleSheet(buttonCss);
    m_delete->setIcon(mdiIcon(u"deleteForeverOutline", text, kShipCardButtonIcon));
    m_delete->setStyleSheet(buttonCss);
    m_logo->setPixmap(shipEditorLogo(devicePixelRatioF()));
    // The divider is not kept as a member and is found by its object name, which has to match the
    // one given in the constructor.
    if (auto *divider = findChild<QFrame *>(QStringLiteral("shipEditorDivider"))) {
        divider->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(text)));
    }
    for (LabelledHelpField *field : std::as_const(m_fields)) {
        field->setColors(fill, text);
    }
    update();
}

void ShipAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// A widget can be shown many times; m_rebuildConnected is a member so that followRebuilds has its
// state from one show to the next.
void ShipAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

// Receives the keys that the focused child leaves unhandled.
void ShipAddChangeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves like the arrow: with a save.
    if (event->key() == Qt::Key_Escape) {
        // Accepted and kept from the base class, so that a parent does not act on the same key as
        // well.
        event->accept();
        startDetached(shipSave());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Copies the form, stores the cruise, updates the list of ships and closes the page. After a
// failure the user chooses between staying in the form and discarding it.
QCoro::Task<> ShipAddChangeScreen::shipSave()
{
    QPointer<ShipAddChangeScreen> self(this);
    if (m_closed || !cruiseAlive()) {
        co_return;
    }
    // From here on the edited cruise holds the typed values. They remain there if the save fails
    // and the user stays; only a confirmed discard takes them out.
    copyFormIntoCruise();
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    // A failed save leaves the listed cruise as it was, so that the discarded form is not in the list unseen.
    std::optional<QString> failure;
    try {
        auto save = m_edit->save(QPointer<QWidget>(this));
        const CruisesData saved = co_await std::move(save);
        // Uses only the result and the global list, so the list is brought up to date even when
        // the screen was destroyed during the save. A ship with a known id replaces its entry, any
        // other is appended.
        if (saved.ship) {
            // The user's ships follow the stored one.
            QList<ShipData> &ships = globalShipList();
            const auto known = std::find_if(ships.begin(), ships.end(), [&saved](const ShipData &listed) {
                return listed.id == saved.ship->id;
            });
            if (known != ships.end()) {
                *known = *saved.ship;
            } else {
                ships.append(*saved.ship);
            }
            Q_EMIT CruiseListNotifier::instance().globalShipListChanged();
        }
    } catch (...) {
        // Kept as a value because C++ allows no co_await inside a catch block, and the question to
        // the user further down has to be awaited.
        failure = errorText(std::current_exception());
    }
    if (failure) {
        shipEditorLog().warning(QStringLiteral("ShipAddChangeScreen - _shipSave: ") + *failure);
    }
    // The first use of the screen after the wait; from here `this` may be gone unless `self` is
    // still set.
    if (!self) {
        co_return;
    }
    // Comes before the check for visibility, so that the loader is also taken down when the screen
    // has been hidden meanwhile.
    SafeLoaderOverlay::forContext(this).hide();
    if (!shown()) {
        co_return;
    }
    if (failure) {
        const bool discard = co_await confirmDiscardAfterSaveFailure(this);
        // Choosing not to discard ends the coroutine with the form still open, ready for another
        // attempt.
        if (!self || !discard || !shown()) {
            co_return;
        }
        // Discarding gives the cruise back its ship as it was before the form, none included.
        if (cruiseAlive()) {
            cruise().ship = m_shipBefore;
        }
    }
    // A completed save and a confirmed discard both arrive here and close with true.
    closeWith(true);
}

// Asks first, then deletes the ship stored in the cruise. Typed but unsaved values are not copied
// and play no part. The form closes only when the result says the ship was deleted; otherwise it
// stays and gives the reason.
QCoro::Task<> ShipAddChangeScreen::shipDelete()
{
    QPointer<ShipAddChangeScreen> self(this);
    if (m_closed || !cruiseAlive()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    // Named as stored, not as the name field reads now.
    const QString question = m_storedName + QStringLiteral("\n\n") + texts.reallyWantPermanentlyDeleteShip;
    auto ask = showConfirmDialog(texts.cancel, texts.yes, question, this, texts.deleteEntry);
    const bool confirmed = co_await std::move(ask);
    // The question can stay open for long, so the conditions tested at the start are tested again
    // before anything is deleted.
    if (!self || !confirmed || !shown() || !cruiseAlive()) {
        co_return;
    }
    const QString cruiseId = cruise().id;
    // A copy, so that the id compared after the wait is that of the ship sent for deletion,
    // whatever the cruise holds by then.
    const ShipData ship = cruise().ship.value_or(ShipData::newDefault());
    // Declared outside the try so that it can be read after an exception, when it keeps its
    // initial value with an empty list of cruises.
    ShipDeleteResult result;
    try {
        auto removal = ShipData::shipDelete(QPointer<QWidget>(this), cruiseId, ship);
        result = co_await withTimeout(std::move(removal), kBackendBound, QStringLiteral("shipDelete"));
    } catch (...) {
        shipEditorLog().error(QStringLiteral("ShipAddChangeScreen - _shipDelete: ")
                              + errorText(std::current_exception()));
        if (self) {
            SafeLoaderOverlay::forContext(this).hide();
        }
    }
    if (!self) {
        co_return;
    }
    if (result.deleted) {
        // The stored cruise let go of the ship; the edited copy follows even when the form is no longer shown.
        if (cruiseAlive() && cruise().ship && cruise().ship->id == ship.id) {
            cruise().ship.reset();
        }
        if (shown()) {
            closeWith(true);
        }
        co_return;
    }
    // A deletion that did not succeed is not reported once the form is out of sight.
    if (!shown()) {
        co_return;
    }
    // Listed cruises mean that the ship is still in use: the message is followed by a blank line
    // and one cruise per line. An empty list, as after an exception, selects the general text.
    const QString message = result.cruises.isEmpty() ? texts.dataCouldNotSavedCheck
                                                     : texts.shipCannotDeletedStillUsed + QStringLiteral("\n\n")
                                                           + result.cruises.join(QLatin1Char('\n'));
    co_await showInfoDialog(this, message, texts.deleteEntry);
}

void ShipAddChangeScreen::closeWith(bool result)
{
    // Makes a second call harmless, for instance when two actions finish one after the other.
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so that whatever the removal triggers already finds the form
    // closed.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        // The page to remove is the host around this screen, not the screen itself, hence the
        // lookup through pageOf. Without a navigator the form is only marked as closed.
        navigator->remove(Navigator::pageOf(this), QVariant(result));
    }
}

// Puts the screen into a loader host, pushes that as the page and waits until it ends. closeWith
// is called with true throughout, so false means that the page ended without it: an empty QVariant
// converts to false.
QCoro::Task<bool> openShipEditor(QWidget *context, CruiseEdit *edit)
{
    auto *screen = new ShipAddChangeScreen(edit);
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("shipEditorPage"));
    const QVariant result = co_await pushPage(context, page);
    co_return result.toBool();
}

} // namespace velmar
