/*
 * Builds and runs the form in which one cruise is edited, from name, dates and places to crew,
 * ship, documents and support access. Input goes straight into the cruise held by a CruiseEdit,
 * reached here as m_cruise, and rebuild() or showCrew() shows that copy again after a change.
 * Buttons start coroutines detached; those that use the page after a wait hold a QPointer to it,
 * since it may be gone by then. Saves go through runSave(), whose failure text the callers log and
 * report. Leaving saves as well, and closeWith() ends the page just once.
 */
#include "cruises/cruise_editor_page.h"

#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/link_text.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/toggle_switch.h"
#include "backend/database_backend_supabase.h"
#include "cruises/crew_data.h"
#include "cruises/crew_invite_dialog.h"
#include "cruises/crew_refresh.h"
#include "cruises/crew_section.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pdf_image_service.h"
#include "cruises/ship_document_sections.h"
#include "cruises/ship_editor_page.h"
#include "cruises/support_access_section.h"
#include "map/anchor_watch_service.h"
#include "messaging/notification_data.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "reference/places/found_places_dialog.h"
#include "reference/places/places_source_google.h"
#include "ships_cash/ships_cash_data.h"
#include "utils/color_utils.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCoverSide = 100;
constexpr int kCoverRadius = 12;
constexpr int kCardRadius = 10;
constexpr int kMargin = 12;
constexpr auto kSavedNoticeDuration = std::chrono::seconds(4);

Logger &editorLog()
{
    return AppState::instance().logger();
}

// Local midnight on 1 January 1900 stands for a date nobody has chosen. It lies before kFirstDay,
// so a day picked in the date picker cannot be mistaken for it.
QDateTime unsetDate()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

// An invalid date counts as unset too; it would otherwise be formatted as an empty text, and the
// date button would show nothing.
bool isUnset(const QDateTime &date)
{
    return date == unsetDate() || !date.isValid();
}

QString currentUserId()
{
    return AppState::instance().user.id;
}

// The cover picture in a rounded square; a tap picks another.
class CoverButton : public QToolButton
{
public:
    explicit CoverButton(QWidget *parent = nullptr)
        : QToolButton(parent)
    {
        setFixedSize(kCoverSide, kCoverSide);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }

protected:
    // The colours are read from the theme at each paint, so a new theme needs no more than a
    // repaint. The pale ground remains visible as long as there is no picture.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), kCoverRadius, kCoverRadius);
        painter.setClipPath(clip);
        painter.fillRect(rect(), withAlpha(themeTextColor(), 20));
        if (!m_image.isNull()) {
            // Fit: cover, centred.
            const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(), scaled);
            target.moveCenter(QRectF(rect()).center());
            painter.drawImage(target, m_image);
        }
        painter.setClipping(false);
        if (hasFocus()) {
            painter.setPen(QPen(themeAccentColor(), 2));
            painter.setBrush(Qt::NoBrush);
            // The pen is two pixels wide and drawn centred on its path, so the inset of one pixel
            // keeps the whole ring inside the button.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCoverRadius, kCoverRadius);
        }
    }

private:
    QImage m_image;
};

// The radius of 24 in the style is half the side of 48, which makes the highlight a circle; both
// have to change together.
QToolButton *barButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFixedSize(48, 48);
    button->setIconSize(QSize(28, 28));
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover, QToolButton:focus, QToolButton:pressed { background: rgba(255, 255, "
                       "255, 60); }"));
    return button;
}

// The button is made without a parent, because the constructor's initialisers run before there is
// a layout. It gets its parent when the date row becomes part of the card.
QPushButton *dateButton(const QString &objectName)
{
    auto *button = new QPushButton();
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The card that holds the editor's fields.
class EditorCard : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The card is painted by hand so that its colour follows the theme at the next paint, with no
    // style sheet to renew in restyle().
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeSurfaceColor());
        painter.drawRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    }
};

} // namespace

// These two days bound the date picker. pickCruiseDate() also clamps the day the picker opens with
// to them.
const QDate CruisesAddChangeScreen::kFirstDay = QDate(2000, 1, 1);
const QDate CruisesAddChangeScreen::kLastDay = QDate(2100, 1, 1);

// m_cruise is taken from m_edit, so the class has to declare m_edit before it: members are
// initialised in the order of their declaration. The fields set to nullptr here are made in the
// body, as their options need the texts and callbacks.
CruisesAddChangeScreen::CruisesAddChangeScreen(CruisesData cruise, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_edit(new CruiseEdit(std::move(cruise), this))
    , m_cruise(m_edit->cruise())
    , m_onChanged(std::move(onChanged))
    , m_appBar(new AppBar())
    , m_save(barButton(QStringLiteral("saveButton")))
    , m_help(new HelpButton(HelpTopic::cruisesData))
    , m_cover(new CoverButton())
    , m_delete(new QToolButton())
    , m_name(nullptr)
    , m_startDate(dateButton(QStringLiteral("startDateButton")))
    , m_dateArrow(new QLabel())
    , m_endDate(dateButton(QStringLiteral("endDateButton")))
    , m_excludeLabel(new QLabel())
    , m_exclude(new ToggleSwitch())
    , m_description(nullptr)
    , m_startPlace(nullptr)
    , m_startLink(nullptr)
    , m_endPlace(nullptr)
    , m_endLink(nullptr)
    , m_sections(new QVBoxLayout())
{
    setObjectName(QStringLiteral("cruisesAddChangeScreen"));
    const AppTexts &texts = AppState::instance().texts;

    // A new cruise gets the current user as its creator; a cruise that has one keeps it.
    const bool hasCreator = std::any_of(m_cruise.crew.cbegin(), m_cruise.crew.cend(), [](const CrewData &member) {
        return member.creator;
    });
    if (!hasCreator) {
        const UserData &user = AppState::instance().user;
        // This changes the copy alone; the creator is stored with the first save.
        m_cruise.crew.append(CrewData::create(user, user.name, CruisesBoardRole::cruisesCreator, true));
    }

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *body = new PageBackground();
    column->addWidget(body, 1);

    m_appBar->setBackVisible(true);
    // Leaving saves first and may stay after a failed save: the editor closes itself.
    m_appBar->setBackClosesPage(false);
    m_appBar->setActions({m_save, m_help});
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        // A slot cannot wait for a coroutine, so the work is started detached here and in the
        // connections below.
        startDetached(backSave());
    });
    connect(m_save, &QToolButton::clicked, this, [this] {
        startDetached(saveCruisesData());
    });

    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(8, 8, 8, 8);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("cruiseEditorScroll"));
    // A form: its document rows rename on a long press and its fields select text with the mouse, so the
    // page scrolls by wheel, keys and bar rather than by dragging.
    scroll->setProperty("velmarNoDragScroll", true);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport paints no ground of its own, which lets the page background show around the
    // card.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#cruiseEditorScroll { background: transparent; }"));
    bodyLayout->addWidget(scroll);

    auto *card = new EditorCard();
    card->setObjectName(QStringLiteral("cruiseEditorCard"));
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    card->setGraphicsEffect(shadow);
    auto *holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto *holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 8);
    holderLayout->addWidget(card);
    // The stretch takes up spare height, so that on a tall window the card keeps its natural
    // height instead of being pulled apart.
    holderLayout->addStretch(1);
    scroll->setWidget(holder);

    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    cardLayout->setSpacing(10);

    // Cover picture and delete button.
    m_cover->setObjectName(QStringLiteral("coverPictureButton"));
    connect(m_cover, &QToolButton::clicked, this, [this] {
        startDetached(pickCoverPicture());
    });
    m_delete->setObjectName(QStringLiteral("deleteCruiseButton"));
    m_delete->setAutoRaise(true);
    m_delete->setFixedSize(44, 44);
    m_delete->setIconSize(QSize(28, 28));
    m_delete->setCursor(Qt::PointingHandCursor);
    m_delete->setFocusPolicy(Qt::StrongFocus);
    connect(m_delete, &QToolButton::clicked, this, [this] {
        startDetached(cruisesDataDelete());
    });
    auto *coverRow = new QHBoxLayout();
    coverRow->addWidget(m_cover);
    coverRow->addStretch(1);
    coverRow->addWidget(m_delete, 0, Qt::AlignTop);
    cardLayout->addLayout(coverRow);

    // Name.
    AppTextFormFieldOptions nameOptions;
    nameOptions.maxLines = 1;
    nameOptions.label = texts.cruiseName;
    // The copy takes over the text as soon as the field reports it, so a save needs no step that
    // collects the fields. The label, which shows the name, follows with the next rebuild().
    nameOptions.onChanged = [this](const QString &text) {
        m_cruise.name = text;
    };
    nameOptions.onSubmitted = nameOptions.onChanged;
    m_name = new AppTextFormField(nameOptions);
    m_name->setObjectName(QStringLiteral("cruiseNameField"));
    cardLayout->addWidget(m_name);

    // Dates.
    auto *divider = new QFrame();
    divider->setObjectName(QStringLiteral("cruiseEditorDivider"));
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    cardLayout->addWidget(divider);
    auto *dateRow = new QHBoxLayout();
    dateRow->addWidget(m_startDate);
    dateRow->addWidget(m_dateArrow);
    dateRow->addWidget(m_endDate);
    dateRow->addStretch(1);
    cardLayout->addLayout(dateRow);
    connect(m_startDate, &QPushButton::clicked, this, [this] {
        startDetached(pickCruiseDate(true));
    });
    connect(m_endDate, &QPushButton::clicked, this, [this] {
        startDetached(pickCruiseDate(false));
    });

    // Exclude switch.
    m_exclude->setObjectName(QStringLiteral("excludeFromActiveSwitch"));
    m_excludeLabel->setBuddy(m_exclude);
    m_excludeLabel->setWordWrap(true);
    auto *excludeRow = new QHBoxLayout();
    excludeRow->addWidget(m_excludeLabel, 1);
    excludeRow->addWidget(m_exclude);
    cardLayout->addLayout(excludeRow);
    // setExcludeFromActive() calls rebuild(), which sets the switch again. The connection
    // therefore has to hang on the user's click and not on a change of state, or the two could set
    // each other off.
    connect(m_exclude, &ToggleSwitch::clicked, this, [this](bool checked) {
        startDetached(setExcludeFromActive(checked));
    });

    // Support access, for the creator.
    SupportAccessSection::Actions supportActions;
    supportActions.grant = [this] {
        startDetached(grantSupportAccessAll());
    };
    supportActions.revoke = [this](const SupportAccessGrant &grant) {
        startDetached(revokeSupportGrant(grant));
    };
    m_supportSection = new SupportAccessSection(supportActions);
    cardLayout->addWidget(m_supportSection);

    // Description.
    AppTextFormFieldOptions descriptionOptions;
    descriptionOptions.maxLines = 1;
    descriptionOptions.label = texts.descriptionCruise;
    descriptionOptions.icon = InputIcon{QStringLiteral("notes")};
    descriptionOptions.showIcon = true;
    descriptionOptions.onChanged = [this](const QString &text) {
        m_cruise.description = text;
    };
    descriptionOptions.onSubmitted = descriptionOptions.onChanged;
    m_description = new AppTextFormField(descriptionOptions);
    m_description->setObjectName(QStringLiteral("cruiseDescriptionField"));
    cardLayout->addWidget(m_description);

    // Start and end place.
    const auto placeField = [this,
                             cardLayout](bool start, const QString &label, SearchField *&field, LinkLabel *&link) {
        // Runs once for each end of the cruise. The field and link parameters refer to members
        // that are null until this fills them. The connections capture a copy of the pointer,
        // because the parameters no longer exist when a signal arrives.
        SearchFieldOptions options;
        options.label = label;
        options.text = (start ? m_cruise.startPlace : m_cruise.endPlace).shortAddress;
        options.onSubmitted = [this, start](const QString &text) {
            startDetached(searchPlace(start, text));
        };
        field = new SearchField(options);
        field->setObjectName(start ? QStringLiteral("startPlaceField") : QStringLiteral("endPlaceField"));
        SearchField *self = field;
        // The search button searches for the field's current text.
        connect(field->searchButton(), &QToolButton::clicked, this, [this, start, self] {
            startDetached(searchPlace(start, self->text()));
        });
        // Typed text waits for its search: redraws leave it in the field until then.
        connect(field->field()->lineEdit(), &QLineEdit::textEdited, this, [this, start] {
            (start ? m_startPlaceTyped : m_endPlaceTyped) = true;
        });
        link = new LinkLabel(QString(), themeAccentColor(), 13.0 * fontScale());
        link->setObjectName(start ? QStringLiteral("startPlaceLink") : QStringLiteral("endPlaceLink"));
        cardLayout->addWidget(field);
        cardLayout->addWidget(link);
    };
    placeField(true, texts.startOfTheCruises, m_startPlace, m_startLink);
    placeField(false, texts.endOfTheCruises, m_endPlace, m_endLink);

    // The crew, ship, document and support-access sections take their places here.
    m_sections->setContentsMargins(0, 0, 0, 0);
    cardLayout->addLayout(m_sections);
    CrewSection::Actions crewActions;
    crewActions.add = [this] {
        startDetached(addCrewMember());
    };
    crewActions.remove = [this](int index) {
        // The row's member is remembered by id before anything is asked, since the index may point
        // at someone else once the user has answered. An index out of range gives an empty id, and
        // removeCrewMember() then refuses it.
        const QString memberId = index >= 0 && index < m_cruise.crew.size() ? m_cruise.crew.at(index).id : QString();
        // The lambda captures nothing and gets its values as parameters on purpose. Parameters are
        // copied into the coroutine's frame, whereas captures live in the lambda object, which is
        // destroyed at the end of this statement while the coroutine may still be waiting.
        startDetached([](QPointer<CruisesAddChangeScreen> self, int index, QString memberId) -> QCoro::Task<> {
            if (!self) {
                co_return;
            }
            // removeCrewMember() only answers whether the member may go; the removal itself
            // happens below.
            auto ask = self->removeCrewMember(index);
            const bool removable = co_await std::move(ask);
            if (!self || !removable || !self->shown()) {
                co_return;
            }
            // The list may have changed meanwhile: the member is found again by his row's id.
            QList<CrewData> &crew = self->m_cruise.crew;
            for (qsizetype i = 0; i < crew.size(); ++i) {
                if (crew.at(i).id == memberId) {
                    // Only a member with a user id can be named to the next save and have his
                    // personal data cleared. One without an id is simply taken off the list.
                    if (!crew.at(i).userId.isEmpty()) {
                        self->m_edit->addRemovedMember(crew.at(i).userId);
                    }
                    crew.removeAt(i);
                    break;
                }
            }
            self->showCrew();
        }(QPointer<CruisesAddChangeScreen>(this), index, memberId));
    };
    crewActions.toggleCoSkipper = [this](int index) {
        // The index is checked because it comes from a row, not from the list itself. The creator
        // is left out: his star cannot be switched.
        if (index >= 0 && index < m_cruise.crew.size() && !m_cruise.crew.at(index).creator) {
            m_cruise.crew[index].coSkipper = !m_cruise.crew.at(index).coSkipper;
            showCrew();
        }
    };
    crewActions.chooseRole = [this](int index, CruisesBoardRole role) {
        chooseRole(index, role);
    };
    crewActions.setShipsCashExclude = [this](int index, bool exclude) {
        if (index >= 0 && index < m_cruise.crew.size()) {
            m_cruise.crew[index].shipsCashExclude = exclude;
        }
    };
    crewActions.withdraw = [this](const CrewInvitation &invitation) {
        startDetached(withdrawInvitation(invitation));
    };
    m_crewSection = new CrewSection(crewActions);
    m_sections->addWidget(m_crewSection);
    showCrew();

    ShipSection::Actions shipActions;
    shipActions.choose = [this] {
        startDetached(chooseShip());
    };
    shipActions.edit = [this] {
        startDetached(editShip());
    };
    shipActions.attachDocument = [this] {
        startDetached(addShipPdf());
    };
    shipActions.removeDocument = [this] {
        startDetached(removeShipPdf());
    };
    m_shipSection = new ShipSection(shipActions);
    m_sections->addWidget(m_shipSection);
    DocumentSection::Actions documentActions;
    documentActions.add = [this] {
        startDetached(addDocument());
    };
    documentActions.open = [this](int index) {
        startDetached(openDocument(index));
    };
    documentActions.rename = [this](int index) {
        startDetached(renameDocument(index));
    };
    documentActions.remove = [this](int index) {
        startDetached(deleteDocument(index));
    };
    m_documentSection = new DocumentSection(documentActions);
    m_sections->addWidget(m_documentSection);
    // Neither load is waited for: the form appears at once, and each section is filled when its
    // answer arrives. For a cruise without an id both return without asking the backend.
    startDetached(loadSupportGrants());
    startDetached(loadInvitations());
    QPointer<CruisesAddChangeScreen> self(this);
    startDetached(followCrewJoins(
        QPointer<QObject>(this),
        m_cruise.id,
        [self](const QString &userId) {
            // True for a user who gives no reason to refresh: one who is in the crew already, or
            // one taken out here whose removal is not stored yet. The latter is still in the
            // stored crew and would otherwise look like somebody who has just joined. A page that
            // is gone answers true as well.
            return !self || self->m_edit->crewRemovalsToSave().contains(userId)
                   || crewHoldsUser(self->m_cruise.crew, userId);
        },
        [self] {
            if (self) {
                startDetached(self->refreshCrew());
            }
        }));

    // These calls reach the widgets made above, including the place fields, so they have to stay
    // at the end of the constructor.
    retranslate();
    restyle();
    rebuild();
}

// Whether dialogs and notices may still appear over this page. closeWith() sets m_closed before
// the page is taken away, so a coroutine resuming in between stops too. Steps that only take over
// loaded data test m_closed alone, so that a page merely hidden for a while still gets them.
bool CruisesAddChangeScreen::shown() const
{
    return !m_closed && isVisible();
}

// Writes the copy into the widgets and may be called again and again. For the name and the
// description only the label is set, so text being typed there is not disturbed. The crew is not
// part of it: whoever changes the crew calls showCrew().
void CruisesAddChangeScreen::rebuild()
{
    const AppTexts &texts = AppState::instance().texts;
    const QImage cover = m_cruise.coverImage();
    static_cast<CoverButton *>(m_cover)->setImage(cover);

    // A co-skipper may change the cruise but not delete it.
    const QString me = currentUserId();
    const bool coSkipper = std::any_of(m_cruise.crew.cbegin(), m_cruise.crew.cend(), [&me](const CrewData &member) {
        // Without the test for an empty id, a session with no user id would match a co-skipper
        // whose userId is empty, and the delete button would disappear.
        return member.coSkipper && !me.isEmpty() && member.userId == me;
    });
    m_delete->setVisible(!coSkipper);
    // Only the creator, online, lets the support team look into a cruise that has an id.
    m_supportSection->setVisible(!AppState::instance().offlineMode && !m_cruise.id.isEmpty()
                                 && isCurrentUserCreator(m_cruise.crew));

    m_name->setLabel(m_cruise.name.isEmpty() ? texts.cruiseName : m_cruise.name);
    m_description->setLabel(m_cruise.description.isEmpty() ? texts.descriptionCruise : m_cruise.description);

    const auto showDate = [](QPushButton *button, const QDateTime &date, const QString &unsetText) {
        const bool unset = isUnset(date);
        button->setText(unset ? unsetText : date.toString(QStringLiteral("dd.MM.yyyy")));
        QFont font = button->font();
        font.setBold(!unset);
        font.setItalic(unset);
        button->setFont(font);
        // Once a date is set, the button's text is a bare date such as 05.06.2030. The accessible
        // name keeps saying which of the two dates it is.
        button->setAccessibleName(unsetText);
    };
    showDate(m_startDate, m_cruise.cruisesStartDateTime, texts.startDate);
    showDate(m_endDate, m_cruise.cruisesEndDateTime, texts.endDate);

    m_exclude->setChecked(m_cruise.excludeFromActive);
    if (!m_startPlaceTyped) {
        m_startPlace->setText(m_cruise.startPlace.shortAddress);
    }
    if (!m_endPlaceTyped) {
        m_endPlace->setText(m_cruise.endPlace.shortAddress);
    }
    m_startLink->setText(m_cruise.startPlace.googleMapsUri);
    m_startLink->setVisible(!m_cruise.startPlace.googleMapsUri.isEmpty());
    m_endLink->setText(m_cruise.endPlace.googleMapsUri);
    m_endLink->setVisible(!m_cruise.endPlace.googleMapsUri.isEmpty());
    showShipAndDocuments();
}

// Sets the texts that depend on the language alone. The labels of the name and the description
// also depend on what the cruise holds, so the closing rebuild() chooses those.
void CruisesAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.admin);
    m_save->setToolTip(texts.save);
    m_save->setAccessibleName(texts.save);
    m_cover->setToolTip(texts.coverPicture);
    m_cover->setAccessibleName(texts.coverPicture);
    m_delete->setToolTip(texts.deleteEntry);
    m_delete->setAccessibleName(texts.deleteEntry);
    m_excludeLabel->setText(texts.excludeFromAutomaticAssignment);
    m_exclude->setAccessibleName(texts.excludeFromAutomaticAssignment);
    m_startPlace->field()->setLabel(texts.startOfTheCruises);
    m_endPlace->field()->setLabel(texts.endOfTheCruises);
    rebuild();
}

// Icons, pixmaps and style sheets have their colours fixed at the moment they are made, so they
// are made anew here after a change of theme or font scale. With a scale of 1.2, for example, the
// text size becomes 15 x 1.2 = 18 pixels.
void CruisesAddChangeScreen::restyle()
{
    const QColor text = themeTextColor();
    m_appBar->restyle();
    m_save->setIcon(materialIcon(u"save", QColor(Qt::white), 28));
    m_delete->setIcon(materialIcon(u"delete_outline", AppState::instance().colors.error, 28));
    m_dateArrow->setPixmap(materialIconPixmap(u"arrow_forward", text, 20));
    const QString textCss =
        QStringLiteral("color: %1; font-size: %2px;").arg(text.name()).arg(qRound(15 * fontScale()));
    for (QPushButton *button : {m_startDate, m_endDate}) {
        button->setStyleSheet(QStringLiteral("QPushButton { %1 border: none; padding: 6px 8px; border-radius: 6px; "
                                             "background: transparent; }"
                                             "QPushButton:hover, QPushButton:focus { background: %2; }")
                                  .arg(textCss, cssRgba(withAlpha(text, 30))));
    }
    m_excludeLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textCss));
    // The divider has no member and is found by its object name; the name given in the constructor
    // has to stay the same as this one.
    if (auto *divider = findChild<QFrame *>(QStringLiteral("cruiseEditorDivider"))) {
        divider->setStyleSheet(
            QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(withAlpha(text, 60))));
    }
    for (AppTextFormField *field : {m_name, m_description, m_startPlace->field(), m_endPlace->field()}) {
        field->restyle();
    }
    rebuild();
}

void CruisesAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// restyle() is enough as the reaction, because it ends in rebuild() and so renews the colours and
// the values shown.
void CruisesAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void CruisesAddChangeScreen::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves like the back button: with a save.
    if (event->key() == Qt::Key_Escape) {
        // Accepting the event keeps Escape from travelling on to a parent widget while the save is
        // running.
        event->accept();
        startDetached(backSave());
        return;
    }
    QWidget::keyPressEvent(event);
}

// There are two waits, the choice and the shrinking, and the page is checked after each. The
// cruise and its picture flag change only once the shrunk bytes are there, so a cancelled choice
// leaves both as they were.
QCoro::Task<> CruisesAddChangeScreen::pickCoverPicture()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto pick = pickImage(this, ImagePickOptions{400, 400, 80});
    const PickedImage picked = co_await std::move(pick);
    if (!self || picked.outcome != ImagePickOutcome::picked) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).show();
    auto shrink = PdfImageService::shrinkCoverImageBytes(picked.bytes);
    const QByteArray shrunk = co_await std::move(shrink);
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    // The picture is kept as Base64 text, which needs four characters for three bytes: 30,000
    // bytes become 40,000 characters. Base64 is pure ASCII, so the Latin-1 conversion loses
    // nothing.
    m_cruise.cruisesImageUint8ListString = QString::fromLatin1(shrunk.toBase64());
    m_edit->setCoverPictureChanged();
    rebuild();
}

// Keeps the start from lying after the end: the day just picked wins, and the other date is moved
// to it if necessary. From 10 to 17 May, a new start of 20 May gives 20 to 20 May, and a new end
// of 5 May gives 5 to 5 May. An unset counterpart is filled with the same day.
QCoro::Task<> CruisesAddChangeScreen::pickCruiseDate(bool startDate)
{
    QPointer<CruisesAddChangeScreen> self(this);
    const QDateTime start = m_cruise.cruisesStartDateTime;
    const QDateTime end = m_cruise.cruisesEndDateTime;
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime initial;
    if (startDate) {
        initial = isUnset(start) ? now : start;
    } else {
        // An end without a date opens at the start date, and at today only when both are unset.
        initial = !isUnset(end) ? end : (!isUnset(start) ? start : now);
    }
    const AppTexts &texts = AppState::instance().texts;
    DatePickRequest request;
    // A date outside the bounds opens at the nearer one: a start in 2150 opens the picker at 1
    // January 2100.
    request.initial = std::clamp(initial.date(), kFirstDay, kLastDay);
    request.first = kFirstDay;
    request.last = kLastDay;
    request.title = startDate ? texts.startDate : texts.endDate;
    auto ask = pickDate(this, request);
    const std::optional<QDate> picked = co_await std::move(ask);
    if (!self || !picked) {
        co_return;
    }
    const QDateTime day(*picked, QTime(0, 0), Qt::LocalTime);
    if (startDate) {
        m_cruise.cruisesStartDateTime = day;
        // The other date is read from the cruise again and not from the values taken before the
        // wait, as it may have changed while the picker was open.
        if (isUnset(m_cruise.cruisesEndDateTime) || m_cruise.cruisesEndDateTime < day) {
            m_cruise.cruisesEndDateTime = day;
        }
    } else {
        m_cruise.cruisesEndDateTime = day;
        if (isUnset(m_cruise.cruisesStartDateTime) || m_cruise.cruisesStartDateTime > day) {
            m_cruise.cruisesStartDateTime = day;
        }
    }
    rebuild();
}

// Unlike the other fields, the switch does not wait for a save: the copy, the listed cruise and
// the backend are changed right here. Listeners are told before the backend answers, so lists
// elsewhere follow without delay.
QCoro::Task<> CruisesAddChangeScreen::setExcludeFromActive(bool exclude)
{
    m_cruise.excludeFromActive = exclude;
    rebuild();
    // The listed cruise follows at once, as the backend does.
    forEachCopyOf(m_cruise.id, [exclude](CruisesData &listed) {
        listed.excludeFromActive = exclude;
    });
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    // Nothing of the page is used after this wait, which is why no QPointer is held in this
    // method.
    const bool written =
        co_await DatabaseBackendSupabase::instance().cruisesDataSetExcludeFromActive(m_cruise.id, exclude);
    Q_UNUSED(written);
}

QCoro::Task<> CruisesAddChangeScreen::searchPlace(bool startPlace, QString text)
{
    QPointer<CruisesAddChangeScreen> self(this);
    // The search ends what was typed: from now on the field shows the place again.
    (startPlace ? m_startPlaceTyped : m_endPlaceTyped) = false;
    // The id is copied because it is needed again after the waits, when the places found are
    // assigned to the cruise.
    const QString cruiseId = m_cruise.id;
    std::optional<PlaceData> found;
    try {
        auto search = PlacesSourceGoogle::instance().searchText(cruiseId, text);
        const QList<PlaceData> places = co_await std::move(search);
        // A single hit is taken without a question. None or several go to the dialog, but only
        // while the page is shown; otherwise nothing is chosen and the place stays as it is.
        if (places.size() == 1) {
            found = places.first();
        } else if (self && self->shown()) {
            auto choose = showFoundPlacesDialog(this, places);
            found = co_await std::move(choose);
        }
    } catch (...) {
        // This branch touches nothing but the log, so it needs no check whether the page still
        // exists.
        editorLog().error(QStringLiteral("CruisesAddChangeScreen - _searchPlace: ")
                          + errorText(std::current_exception()));
        co_return;
    }
    // After a cancelled choice the cruise keeps its place. The typed text remains in the field
    // until the next rebuild() writes the place's address over it.
    if (!self || !found) {
        co_return;
    }
    PlaceData &place = startPlace ? m_cruise.startPlace : m_cruise.endPlace;
    // The values are copied one by one instead of assigning the whole place, so anything not named
    // here keeps what the cruise's place had. A new value in PlaceData has to be added here to be
    // taken over.
    place.name = found->name;
    place.shortAddress = found->shortAddress;
    place.street = found->street;
    place.postcode = found->postcode;
    place.description = found->description;
    place.googleMapsUri = found->googleMapsUri;
    place.googleMapsReviewsUri = found->googleMapsReviewsUri;
    place.location = found->location;
    place.cruisesId = cruiseId;
    rebuild();
}

// Turns the raise of CruiseEdit::save() into a value: nothing on success, the error's text on
// failure. The callers want to wait for a dialog after a failure, and C++ does not allow co_await
// inside a catch block.
QCoro::Task<std::optional<QString>> CruisesAddChangeScreen::runSave()
{
    try {
        auto save = m_edit->save(QPointer<QWidget>(this));
        co_await std::move(save);
        co_return std::nullopt;
    } catch (...) {
        co_return errorText(std::current_exception());
    }
}

QCoro::Task<> CruisesAddChangeScreen::saveCruisesData()
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    const std::optional<QString> failure = co_await runSave();
    if (!self) {
        co_return;
    }
    // The loader is hidden without asking shown(): it may have been started before the page was
    // hidden, and it would otherwise still be there when the page returns.
    SafeLoaderOverlay::forContext(this).hide();
    const AppTexts &texts = AppState::instance().texts;
    if (!failure) {
        if (shown()) {
            SnackBar::show(this, texts.cruiseSaved, kSavedNoticeDuration);
        }
        co_return;
    }
    // The dialog below tells the user; the cause was logged where it arose, as an error when it is a fault of
    // the program.
    editorLog().warning(QStringLiteral("CruisesAddChangeScreen - _saveCruisesData: ") + *failure);
    if (shown()) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

// Leaves the page after a save, with three outcomes. A stored cruise closes it; after a failed
// save the user either discards, which removes the fresh uploads and closes, or stays with the
// edits intact. The check of m_closed at the start keeps a late Escape from saving a page that has
// been left already.
QCoro::Task<> CruisesAddChangeScreen::backSave()
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (m_closed) {
        co_return;
    }
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    const std::optional<QString> failure = co_await runSave();
    if (!self) {
        co_return;
    }
    if (failure) {
        editorLog().warning(QStringLiteral("CruisesAddChangeScreen - back save: ") + *failure);
    }
    SafeLoaderOverlay::forContext(this).hide();
    // Two back requests can run side by side, for instance when Escape is pressed twice. The one
    // that finishes later finds the page closed and ends here, without a second question.
    if (!shown()) {
        co_return;
    }
    if (failure) {
        const bool discard = co_await confirmDiscardAfterSaveFailure(this);
        if (!self || !discard || !shown()) {
            co_return;
        }
        // Needed only after a failed save; a successful one has already emptied the list of
        // uploads.
        m_edit->discard();
    }
    closeWith(true);
}

QCoro::Task<> CruisesAddChangeScreen::cruisesDataDelete()
{
    QPointer<CruisesAddChangeScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // The confirmation carries the cruise's name for the user to type, with a hint text beside it.
    // The name is taken at this moment, as it stands in the copy.
    const TypedConfirmation typedName{m_cruise.name, texts.enterNameConfirm};
    auto question =
        showConfirmDialog(texts.cancel, texts.yes, texts.wantDeleteEntry, this, texts.deleteEntry, typedName);
    const bool confirmed = co_await std::move(question);
    if (!self || !confirmed) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).show();
    std::optional<QString> failure;
    try {
        // deleteCruise() gets its own copy of the cruise, so it does not depend on the page while
        // it runs. The time bound makes a backend that does not answer end up in the catch below.
        auto removal = deleteCruise(QPointer<QWidget>(this), m_cruise);
        co_await withTimeout(std::move(removal), kBackendBound, QStringLiteral("deleteCruise"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        editorLog().error(QStringLiteral("CruisesAddChangeScreen - cruisesDataDelete: ") + *failure);
        if (shown()) {
            SafeLoaderOverlay::forContext(this).hide();
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            if (!self) {
                co_return;
            }
        }
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (shown()) {
        closeWith(false);
    }
}

// The section keeps its own copies of the crew and the invitations, so it has to be given both
// again after a change to either. Without this call its rows and their indexes would no longer
// match m_cruise.crew.
void CruisesAddChangeScreen::showCrew()
{
    if (m_crewSection) {
        m_crewSection->show(m_cruise.crew, m_invitations, currentUserId());
    }
}

// The null checks allow a call from rebuild() before the two sections have been made.
void CruisesAddChangeScreen::showShipAndDocuments()
{
    if (m_shipSection) {
        m_shipSection->show(m_cruise.ship);
    }
    if (m_documentSection) {
        m_documentSection->show(m_cruise.documentName);
    }
}

// Saves the whole cruise directly after a change to its documents, along with any other edits
// pending in the copy. Unlike saveCruisesData() it shows no notice on success. After a failure the
// change stays in the copy, so the next save sends it again.
QCoro::Task<> CruisesAddChangeScreen::documentSave(QString logPrefix)
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    const std::optional<QString> failure = co_await runSave();
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (failure) {
        editorLog().warning(logPrefix + *failure);
        if (shown()) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            if (!self) {
                co_return;
            }
        }
    }
    if (shown()) {
        // A successful save has replaced the copy by the stored cruise, so the whole form is shown
        // again and not just the documents.
        rebuild();
    }
}

QCoro::Task<> CruisesAddChangeScreen::chooseShip()
{
    QPointer<CruisesAddChangeScreen> self(this);
    // The list is copied, so the dialog's choices do not depend on the global list while it is
    // open.
    const QList<ShipData> ships = globalShipList();
    auto choose = showShipChoiceDialog(this, ships, AppState::instance().texts.addShip);
    const std::optional<ShipData> chosen = co_await std::move(choose);
    if (!self || !chosen || m_closed) {
        co_return;
    }
    // The ship is replaced as a whole, its document path included. A document uploaded for the
    // former ship is then no longer listed and goes with the next successful save.
    m_cruise.ship = *chosen;
    rebuild();
}

// The ship editor gets the same CruiseEdit, so its changes land in this copy and its saves follow
// the same bookkeeping. That leaves nothing to copy back here, only the form to redraw.
QCoro::Task<> CruisesAddChangeScreen::editShip()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto edit = openShipEditor(this, m_edit);
    const bool changed = co_await std::move(edit);
    if (self && changed && shown()) {
        rebuild();
    }
}

// The file is already in storage when the upload answers. From then on it needs an owner: either
// the copy lists it and addUpload() notes it, or it is removed again as an orphan. An empty
// nameUuid means that there is no file to look after.
QCoro::Task<> CruisesAddChangeScreen::addShipPdf()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto upload =
        PdfImageService::pickAndUploadPdfImage(QPointer<QWidget>(this), m_cruise.id, StoredFile::kShipDocument);
    const PicturesData uploaded = co_await std::move(upload);
    if (uploaded.nameUuid.isEmpty()) {
        co_return;
    }
    const StoredFile file{StoredFile::kShipDocument, uploaded.nameUuid};
    if (!self || m_closed) {
        // No editor is left to list the upload.
        const QList<StoredFile> orphan{file};
        startDetached(removeStoredFiles(orphan));
        co_return;
    }
    // The document path is part of the ship, so a cruise without a ship first gets a default one
    // to hold it.
    if (!m_cruise.ship) {
        m_cruise.ship = ShipData::newDefault();
    }
    // The previous document goes only with the save that stores the new one.
    const QString previous = m_cruise.ship->pathPDF;
    if (!previous.isEmpty()) {
        m_edit->removeAfterSave(StoredFile{StoredFile::kShipDocument, previous});
    }
    m_edit->addUpload(file);
    // The stored path and the name shown to the user are kept apart; listedBy() compares the path,
    // so this must be the same value that addUpload() was given.
    m_cruise.ship->pathPDF = uploaded.nameUuid;
    m_cruise.ship->pathName = uploaded.name;
    // Only the copy has changed so far. Other than addDocument(), this does not save: the new path
    // is stored with the next save, and discard() removes the file if there is none.
    showShipAndDocuments();
}

QCoro::Task<> CruisesAddChangeScreen::removeShipPdf()
{
    if (!m_cruise.ship) {
        m_cruise.ship = ShipData::newDefault();
    }
    // The path has to be read before it is cleared below, or the file could no longer be named to
    // the next save. Until that save succeeds the file stays in storage, as the stored ship still
    // lists it.
    const QString previous = m_cruise.ship->pathPDF;
    if (!previous.isEmpty()) {
        m_edit->removeAfterSave(StoredFile{StoredFile::kShipDocument, previous});
    }
    m_cruise.ship->pathPDF.clear();
    m_cruise.ship->pathName.clear();
    showShipAndDocuments();
    // Nothing is awaited in this method; the co_return makes it a coroutine, so that it can be
    // started like the other actions.
    co_return;
}

QCoro::Task<> CruisesAddChangeScreen::addDocument()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto upload =
        PdfImageService::pickAndUploadPdfImage(QPointer<QWidget>(this), m_cruise.id, StoredFile::kCruiseDocuments);
    const PicturesData uploaded = co_await std::move(upload);
    if (uploaded.nameUuid.isEmpty()) {
        co_return;
    }
    const StoredFile file{StoredFile::kCruiseDocuments, uploaded.nameUuid};
    if (!self || m_closed) {
        const QList<StoredFile> orphan{file};
        startDetached(removeStoredFiles(orphan));
        co_return;
    }
    m_edit->addUpload(file);
    // documentPath and documentName are parallel lists: the entries at the same index describe one
    // document. Both are extended together, and whatever reorders or removes entries has to treat
    // them alike.
    m_cruise.documentPath.append(uploaded.nameUuid);
    m_cruise.documentName.append(uploaded.name);
    co_await documentSave(QStringLiteral("CruisesAddChangeScreen - _cruisesAddDocument: "));
}

QCoro::Task<> CruisesAddChangeScreen::openDocument(int index)
{
    if (index < 0 || index >= m_cruise.documentPath.size()) {
        co_return;
    }
    // The path is copied before the wait, since the list may change while the file loads. After
    // the wait only this copy and the loaded bytes are used, so the page may be closed meanwhile.
    const QString path = m_cruise.documentPath.at(index);
    const DataAccessCall call{QPointer<QWidget>(this), true};
    auto load = DatabaseBackendSupabase::instance().documentLoadStorage(call, path, StoredFile::kCruiseDocuments);
    const QByteArray bytes = co_await std::move(load);
    if (bytes.isEmpty()) {
        editorLog().warning(QStringLiteral("CruisesAddChangeScreen - nothing to open for ") + documentShownName(path));
        co_return;
    }
    // The file name comes from the stored path, which the opener reduces to a safe name of an allowed type.
    auto open = openBytesAsTempFile(bytes, documentShownName(path));
    co_await std::move(open);
}

QCoro::Task<> CruisesAddChangeScreen::renameDocument(int index)
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (index < 0 || index >= m_cruise.documentName.size() || index >= m_cruise.documentPath.size()) {
        co_return;
    }
    // The list may change while the question is open: the document is found again by its path.
    const QString path = m_cruise.documentPath.at(index);
    const QString current = m_cruise.documentName.at(index);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showTextInputDialog(this, texts.hereChangeNameDocument, texts.renameDocument, current);
    const QString answer = co_await std::move(ask);
    if (!self || m_closed) {
        co_return;
    }
    const QString name = answer.trimmed();
    const qsizetype at = m_cruise.documentPath.indexOf(path);
    // Nothing is saved for a blank name, for a document deleted while the question was open, or
    // for a name that has not changed. The answer is trimmed first, so adding spaces around the
    // old name counts as no change.
    if (name.isEmpty() || at < 0 || at >= m_cruise.documentName.size() || name == m_cruise.documentName.at(at)) {
        co_return;
    }
    // Only the name shown changes. The path and the stored file stay as they are, so there is
    // nothing to note for removal.
    m_cruise.documentName[at] = name;
    co_await documentSave(QStringLiteral("CruisesAddChangeScreen - _cruisesRenameDocument: "));
}

QCoro::Task<> CruisesAddChangeScreen::deleteDocument(int index)
{
    if (index < 0 || index >= m_cruise.documentPath.size()) {
        co_return;
    }
    const QString path = m_cruise.documentPath.takeAt(index);
    // The list of names may be shorter than the list of paths; in that case only the path is taken
    // out.
    if (index < m_cruise.documentName.size()) {
        m_cruise.documentName.removeAt(index);
    }
    // The stored cruise lists the file until the save below succeeds; it is removed only then.
    if (!path.isEmpty()) {
        m_edit->removeAfterSave(StoredFile{StoredFile::kCruiseDocuments, path});
    }
    showShipAndDocuments();
    co_await documentSave(QStringLiteral("CruisesAddChangeScreen - _cruisesDeleteDocument: "));
}

void CruisesAddChangeScreen::chooseRole(int index, CruisesBoardRole role)
{
    if (index < 0 || index >= m_cruise.crew.size()) {
        return;
    }
    const bool currentIsCreator = isCurrentUserCreator(m_cruise.crew);
    // applyCrewRoleChange() changes the member in place and decides what the current user may set.
    // Its answer tells whether to show the notice that only the creator appoints a skipper. The
    // crew is shown again either way, so that the row has the role the member really holds.
    const bool note = applyCrewRoleChange(m_cruise.crew[index], role, currentIsCreator);
    showCrew();
    if (note && shown()) {
        SnackBar::show(this, AppState::instance().texts.roleSkipperSetOnlyCreator, kSavedNoticeDuration);
    }
}

QCoro::Task<> CruisesAddChangeScreen::loadInvitations()
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (m_cruise.id.isEmpty()) {
        co_return;
    }
    auto load = DatabaseBackendSupabase::instance().crewInvitationsLoad(m_cruise.id);
    const QList<CrewInvitation> invitations = co_await std::move(load);
    // A page that is hidden but not closed still takes the list over, so that it is up to date
    // when it is shown again.
    if (!self || m_closed) {
        co_return;
    }
    m_invitations = invitations;
    showCrew();
}

// Adds members who have joined in the stored crew while the editor is open. The copy's crew is
// extended and never replaced, which keeps role changes and other edits that are not saved yet.
// The pending removals are passed along because those members are still stored and must not come
// back.
QCoro::Task<> CruisesAddChangeScreen::refreshCrew()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto load = storedCrewLoad(m_cruise.id);
    const std::optional<QList<CrewData>> stored = co_await std::move(load);
    if (!self || m_closed) {
        co_return;
    }
    if (stored) {
        // Compared with the crew as it is now: the user may have changed it while the load ran.
        const QList<CrewData> joined = membersJoinedMeanwhile(m_cruise.crew, *stored, m_edit->crewRemovalsToSave());
        if (!joined.isEmpty()) {
            m_cruise.crew.append(joined);
            showCrew();
        }
    }
    // The invitations are loaded again even when nobody was added or the stored crew could not be
    // loaded.
    co_await loadInvitations();
}

// The dialog has two kinds of result. A registered user is put into the copy's crew here and is
// stored with the next save. For anybody else there is an invitation, which does not touch the
// crew; only the list of invitations is loaded again.
QCoro::Task<> CruisesAddChangeScreen::addCrewMember()
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto ask = showCrewInviteDialog(this, m_cruise.id);
    const std::optional<CrewInviteResult> result = co_await std::move(ask);
    if (!self || !result || !shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    if (result->status == CrewInviteStatus::registered) {
        const QJsonObject &found = result->user;
        const QString id = found.value(QStringLiteral("id")).toString();
        const QString name = found.value(QStringLiteral("name")).toString();
        // Duplicates are recognised by the user id and not by the name, as two people may share a
        // name.
        const bool known = std::any_of(m_cruise.crew.cbegin(), m_cruise.crew.cend(), [&id](const CrewData &m) {
            return m.userId == id;
        });
        if (id.isEmpty() || known) {
            // The text is copied before the placeholder is replaced, so the shared text keeps its
            // placeholder for the next use.
            QString notice = texts.nameAlreadyCrew;
            notice.replace(QStringLiteral("{name}"), name);
            SnackBar::show(this, notice, kSavedNoticeDuration);
            co_return;
        }
        UserData user = UserData::empty();
        user.id = id;
        user.name = name;
        user.email = found.value(QStringLiteral("email")).toString().toLower();
        user.photoUrl = found.value(QStringLiteral("photoUrl")).toString();
        user.imageUint8ListString = found.value(QStringLiteral("imageUint8ListString")).toString();
        // If the answer names no language, English is assumed.
        user.language = appLanguageFromCode(found.value(QStringLiteral("language")).toString(QStringLiteral("en")));
        // The new member has no role yet and is not the creator; the user chooses the role in the
        // member's row.
        m_cruise.crew.append(CrewData::create(user, name, CruisesBoardRole::unknown, false));
        showCrew();
        const UserData &me = AppState::instance().user;
        const NotificationData added = NotificationData::create(NotificationClass::crewAdded,
                                                                QDateTime::currentDateTime(),
                                                                me.id,
                                                                me.name,
                                                                id,
                                                                {},
                                                                m_cruise.id,
                                                                {},
                                                                m_cruise.name);
        auto save = NotificationData::notificationSave(QPointer<QWidget>(this), added);
        // The outcome has no influence on the crew: the member stays in the list even if the
        // notification could not be stored.
        const bool saved = co_await std::move(save);
        Q_UNUSED(saved);
        if (!self || !shown()) {
            co_return;
        }
        QString notice = texts.nameAddedCrew;
        notice.replace(QStringLiteral("{name}"), name);
        SnackBar::show(this, notice, kSavedNoticeDuration);
    } else {
        QString notice = result->mailSent ? texts.invitationSentToEmail : texts.invitationSavedEmailNotSent;
        notice.replace(QStringLiteral("{email}"), result->invitation.email);
        SnackBar::show(this, notice, kSavedNoticeDuration);
        co_await loadInvitations();
    }
    if (self && shown()) {
        showCrew();
    }
}

// Offline, without a cruise id or without skipper rights nothing is loaded, and the section stays
// as it is. The check of m_closed after the wait keeps a late answer from filling a page that has
// been left.
QCoro::Task<> CruisesAddChangeScreen::loadSupportGrants()
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (AppState::instance().offlineMode || m_cruise.id.isEmpty() || !m_cruise.hasSkipperRights) {
        co_return;
    }
    auto load = SupportAccessGrant::supportAccessGrantsLoad(QPointer<QWidget>(this), false);
    const QList<SupportAccessGrant> loaded = co_await std::move(load);
    if (!self || m_closed) {
        co_return;
    }
    // The load is not limited to this cruise, so the grants are narrowed down here by the cruise
    // and the current user.
    m_supportGrants = grantsShownInEditor(loaded, m_cruise.id, currentUserId());
    m_supportSection->show(m_supportGrants);
}

QCoro::Task<> CruisesAddChangeScreen::grantSupportAccessAll()
{
    QPointer<CruisesAddChangeScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(this);
    dialog->setObjectName(QStringLiteral("grantSupportDialog"));
    dialog->setTitle(texts.grantSupportAccessCruise);
    auto *name = new QLabel(m_cruise.name);
    name->setObjectName(QStringLiteral("message"));
    // Plain text makes the label show a cruise name literally, even if it contains characters that
    // would count as markup.
    name->setTextFormat(Qt::PlainText);
    name->setWordWrap(true);
    dialog->setContent(name, AppDialog::ContentHeight::content);
    QPushButton *cancel = dialog->addTextAction(texts.cancel);
    QPushButton *day = dialog->addTextAction(texts.grant24h);
    QPushButton *week = dialog->addTextAction(texts.grant7Days);
    day->setObjectName(QStringLiteral("grant24hButton"));
    week->setObjectName(QStringLiteral("grant7DaysButton"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(day, &QPushButton::clicked, dialog, [dialog] {
        dialog->closeWith(24);
    });
    connect(week, &QPushButton::clicked, dialog, [dialog] {
        // The duration is given in hours: 7 days x 24 = 168. The value travels through the
        // dialog's result and arrives below as a QVariant; Cancel sets none, so hours is invalid
        // and nothing is granted.
        dialog->closeWith(168);
    });
    const QVariant hours = co_await openDialog(dialog);
    if (!self || !hours.isValid() || !shown()) {
        co_return;
    }
    try {
        auto grant = SupportAccessGrant::supportAccessGrantAll(QPointer<QWidget>(this), m_cruise.id, hours.toInt());
        const int count = co_await std::move(grant);
        if (!self) {
            co_return;
        }
        // The grants are loaded before the message opens, so the section behind it already shows
        // the new state.
        co_await loadSupportGrants();
        if (self && shown()) {
            QString message = texts.cruiseSharedCountSupportAccounts;
            message.replace(QStringLiteral("{count}"), QString::number(count));
            co_await showInfoDialog(this, message, texts.grantSupportAccessCruise);
        }
        // Returning here leaves the code after the catch to the failed case alone. The failure
        // dialog has to stand there, because a catch block cannot wait for it.
        co_return;
    } catch (...) {
        editorLog().error(QStringLiteral("CruisesAddChangeScreen - grantSupportAccessAll: ")
                          + errorText(std::current_exception()));
    }
    if (self && shown()) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

// The grant is taken by value: loadSupportGrants() replaces the list it came from, possibly while
// the question is still open.
QCoro::Task<> CruisesAddChangeScreen::revokeSupportGrant(SupportAccessGrant grant)
{
    QPointer<CruisesAddChangeScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto ask = showConfirmDialog(
        texts.cancel, texts.yes, grant.supportUserName + QLatin1Char('\n') + grant.statusText(), this, texts.revoke);
    const bool confirmed = co_await std::move(ask);
    if (!self || !confirmed || !shown()) {
        co_return;
    }
    try {
        auto revoke = SupportAccessGrant::supportAccessRevoke(QPointer<QWidget>(this), grant.id);
        co_await std::move(revoke);
        if (self) {
            co_await loadSupportGrants();
        }
        co_return;
    } catch (...) {
        editorLog().error(QStringLiteral("CruisesAddChangeScreen - revokeSupportGrant: ")
                          + errorText(std::current_exception()));
    }
    if (self && shown()) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

QCoro::Task<> CruisesAddChangeScreen::withdrawInvitation(CrewInvitation invitation)
{
    QPointer<CruisesAddChangeScreen> self(this);
    auto remove = DatabaseBackendSupabase::instance().crewInvitationDelete(invitation.id);
    const bool withdrawn = co_await std::move(remove);
    if (!self || !shown()) {
        co_return;
    }
    // Only a deletion that worked is announced. The list is loaded again in both cases, so the
    // rows show what the backend holds and not what was hoped for.
    if (withdrawn) {
        QString notice = AppState::instance().texts.invitationEmailWithdrawn;
        notice.replace(QStringLiteral("{email}"), invitation.email);
        SnackBar::show(this, notice, kSavedNoticeDuration);
    }
    co_await loadInvitations();
}

// Answers whether a member may be removed and leaves the removal to the remove action in the
// constructor. It loads the ship's cash, refuses if the member has bookings, and only then asks
// the user. It waits several times, so the caller has to look the member up again afterwards.
QCoro::Task<bool> CruisesAddChangeScreen::removeCrewMember(int index)
{
    QPointer<CruisesAddChangeScreen> self(this);
    if (index < 0 || index >= m_cruise.crew.size()) {
        co_return false;
    }
    const CrewData member = m_cruise.crew.at(index);
    const AppTexts &texts = AppState::instance().texts;
    // Without a cash id there is nothing to load, and the check below uses the movements the copy
    // already holds.
    if (!m_cruise.shipsCash.id.isEmpty()) {
        auto load = ShipsCashData::shipsCashLoadWithId(QPointer<QWidget>(this), m_cruise.shipsCash.id);
        const std::optional<ShipsCashData> cash = co_await std::move(load);
        if (!self || !shown()) {
            co_return false;
        }
        if (!cash) {
            // Without the bookings nobody can tell whether the member still has entries.
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
            co_return false;
        }
        m_cruise.shipsCash = *cash;
    }
    // A movement counts whether the member gave or received the money. A member without a user id
    // has no bookings of his own; without this first test his empty id would match movements in
    // which one side is empty.
    const bool booked =
        !member.userId.isEmpty()
        && std::any_of(m_cruise.shipsCash.movements.cbegin(),
                       m_cruise.shipsCash.movements.cend(),
                       [&member](const ShipsCashMovement &movement) {
                           return movement.fromUserId == member.userId || movement.toUserId == member.userId;
                       });
    if (booked) {
        co_await showInfoDialog(this, texts.stillEntriesCrewMemberSo, texts.removalNotPossible);
        co_return false;
    }
    auto ask = showConfirmDialog(
        texts.cancel, texts.yes, texts.reallyWantRemoveMemberCrewWithDiary, this, texts.removeCrewMember);
    const bool confirmed = co_await std::move(ask);
    // The answer is yes only if the page is still there, since the caller goes on to change its
    // crew.
    co_return confirmed &&self &&shown();
}

// The flag makes a second call return at once, so the page is removed and the callback run a
// single time.
void CruisesAddChangeScreen::closeWith(bool result)
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    // The callback is copied because removing the page may destroy this object together with
    // m_onChanged. After remove() no member may be used, only this local.
    const std::function<void()> onChanged = m_onChanged;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(result));
    }
    if (onChanged) {
        onChanged();
    }
}

// The backend comes first: if its deletion raises, the anchor watch keeps running and the cruise
// stays in the global list. Context and cruise are taken by value, so the work does not depend on
// the page that started it.
QCoro::Task<bool> deleteCruise(QPointer<QWidget> context, CruisesData cruise)
{
    // The call is a named value: a braced temporary inside the awaited expression would be destroyed twice.
    const DataAccessCall call{context, false};
    auto removal = DatabaseBackendSupabase::instance().cruisesDataDelete(call, cruise.id);
    co_await std::move(removal);
    co_await AnchorWatchService::instance().stopForDeletedCruise(cruise.id);
    // Removes every copy, forgets hand-made activations of it and chooses the active cruise again.
    removeCruiseFromGlobalList(cruise.id);
    // There is no answer of false; a failure reaches the caller as an exception.
    co_return true;
}

// The editor gets a cruise of its own, moved in from the parameter, so typing does not change the
// listed one. The screen is wrapped in a LoaderOverlayHost because its steps show a loader over
// it.
QCoro::Task<> openCruiseEditor(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    auto *screen = new CruisesAddChangeScreen(std::move(cruise), std::move(onChanged));
    auto *page = new LoaderOverlayHost(screen);
    page->setObjectName(QStringLiteral("cruiseEditorPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
