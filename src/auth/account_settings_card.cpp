/*
 * Shows the user's account and lets it be changed, with picture, save and logout in the header and
 * two tabs below. The text inputs and the switches of the second tab reach the app state through
 * save(), after the write has succeeded; picture, signature, appearance, system colours and
 * automatic login act without it. The longer actions are coroutines that can resume after the card
 * is gone, so they hold a QPointer to it and check that before touching members. fillInputs(),
 * retranslate() and restyle() bring the widgets in line with the record, the language and the
 * colours.
 */
#include "auth/account_settings_card.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/system_accent_color.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/toggle_switch.h"
#include "auth/auth_supabase.h"
#include "auth/email_change_screen.h"
#include "auth/secret_store_handle.h"
#include "auth/session_end.h"
#include "backend/database_backend_supabase.h"
#include "l10n/language_selector.h"
#include "platform/async/async.h"
#include "platform/async/busy_guard.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kHeaderIconSize = 30;
constexpr int kAvatarSize = 40;
// How long the save button keeps its success icon after a save.
constexpr auto kSavedFlash = std::chrono::milliseconds(2000);

QColor accentColor()
{
    const QColor accent = AppState::instance().colors.accent;
    return accent.isValid() ? accent : QColor(0xFF1A2E52);
}

// Gives a null image for empty text and also for bytes that are no readable picture, so a caller
// needs no test but isNull().
QImage decodeBase64Image(const QString &text)
{
    if (text.isEmpty()) {
        return {};
    }
    return QImage::fromData(QByteArray::fromBase64(text.toLatin1()));
}

// The picture cut to a circle of `size` pixels (device-independent), filling it.
QPixmap circular(const QImage &image, int size, qreal ratio)
{
    // Painting happens in physical pixels, and the ratio is set at the very end: size 40 at ratio
    // 1.5 gives 60 x 60 pixels that are shown as 40 x 40. A ratio set before painting would scale
    // the painter's coordinates as well.
    const int pixels = qRound(size * ratio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(0, 0, pixels, pixels));
    painter.setClipPath(clip);
    // The shorter side fills the circle and the longer one hangs over, centred by a negative
    // offset. A picture of 200 x 100 at 60 pixels becomes 120 x 60 and is drawn from x = -30.
    const QImage filled = image.scaled(pixels, pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    painter.drawImage(QPoint((pixels - filled.width()) / 2, (pixels - filled.height()) / 2), filled);
    painter.end();
    result.setDevicePixelRatio(ratio);
    return result;
}

QToolButton *iconButton(const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *wrappedLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Characters that look like markup are shown as they are instead of being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

AccountSettingsCard::AccountSettingsCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("accountSettingsCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The timer doubles as state: while it runs, showSaveState() draws the success icon, and its
    // timeout calls that method again to bring the normal icon back.
    m_savedFlash.setSingleShot(true);
    m_savedFlash.setInterval(kSavedFlash);
    connect(&m_savedFlash, &QTimer::timeout, this, &AccountSettingsCard::showSaveState);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 8);
    column->setSpacing(8);

    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    m_pictureButton = iconButton(QStringLiteral("pictureButton"), this);
    m_pictureButton->setFixedSize(kAvatarSize + 8, kAvatarSize + 8);
    m_pictureButton->setIconSize(QSize(kAvatarSize, kAvatarSize));
    connect(m_pictureButton, &QToolButton::clicked, this, [this] {
        // A click handler cannot await, so the task is handed to QCoro::connect with the card as
        // context. The other buttons that start coroutines do the same.
        QCoro::connect(pickPicture(), this, [] {});
    });
    header->addWidget(m_pictureButton);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    header->addWidget(m_title, 1);
    m_saveButton = iconButton(QStringLiteral("saveButton"), this);
    m_saveButton->setIconSize(QSize(kHeaderIconSize, kHeaderIconSize));
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        QCoro::connect(save(), this, [](bool) {});
    });
    header->addWidget(m_saveButton);
    m_logoutButton = iconButton(QStringLiteral("logoutButton"), this);
    m_logoutButton->setIconSize(QSize(kHeaderIconSize, kHeaderIconSize));
    connect(m_logoutButton, &QToolButton::clicked, this, [this] {
        QCoro::connect(logout(), this, [] {});
    });
    header->addWidget(m_logoutButton);
    column->addLayout(header);

    m_divider = new QFrame(this);
    m_divider->setObjectName(QStringLiteral("divider"));
    m_divider->setFixedHeight(1);
    column->addWidget(m_divider);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("accountTabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(true);
    m_tabs->setDocumentMode(true);
    m_tabs->addTab(QString());
    m_tabs->addTab(QString());
    column->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    // The pages must be in the same order as the tabs, user first and settings second, because
    // currentChanged passes the tab's index straight to the stack. retranslate() relies on the
    // same two indexes.
    for (QWidget *tab : {buildUserTab(), buildSettingsTab()}) {
        auto *scroll = new QScrollArea(m_pages);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(tab);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        scroll->viewport()->setAutoFillBackground(false);
        // Has to follow setWidget(), which turns the background fill of its widget on. With the
        // fill off, the card's own surface shows through.
        tab->setAutoFillBackground(false);
        m_pages->addWidget(scroll);
    }
    connect(m_tabs, &QTabBar::currentChanged, m_pages, &QStackedWidget::setCurrentIndex);
    column->addWidget(m_pages, 1);

    // These three calls use widgets of both tabs, so they come after both have been built. The
    // texts and icons left out so far are set here.
    fillInputs();
    retranslate();
    restyle();
    // Comes after fillInputs(), which turns the switch off. A QCoro task starts running at once,
    // so in the other order an early answer from the store could be overwritten.
    QCoro::connect(loadAutomaticLogin(), this, [] {});
}

AccountSettingsCard::~AccountSettingsCard() = default;

// Builds a label and switch in a row without a parent; the layout it is added to provides one.
// Both widgets are handed back through the pointers, so that the caller's members can be
// translated, styled and read later.
QWidget *AccountSettingsCard::switchRow(QLabel **label, ToggleSwitch **toggle, const QString &objectName)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(12);
    *label = wrappedLabel(row);
    *toggle = new ToggleSwitch(row);
    (*toggle)->setObjectName(objectName);
    layout->addWidget(*label, 1);
    layout->addWidget(*toggle, 0, Qt::AlignVCenter);
    return row;
}

// Makes a single-line field without a parent, which the layout it is added to takes over. The
// label given here is set again by retranslate() when the language changes.
AppTextFormField *AccountSettingsCard::input(const QString &objectName, const QString &label, bool readOnly)
{
    AppTextFormFieldOptions options;
    options.label = label;
    options.maxLines = 1;
    options.readOnly = readOnly;
    // A long address in a narrow card keeps its start and its domain.
    options.elideMiddle = readOnly;
    options.look.lineWidth = 1;
    options.look.focusedLineWidth = 2;
    auto *field = new AppTextFormField(std::move(options));
    field->setObjectName(objectName);
    return field;
}

QWidget *AccountSettingsCard::buildUserTab()
{
    const AppTexts &texts = AppState::instance().texts;
    auto *tab = new QWidget();
    tab->setObjectName(QStringLiteral("userTab"));
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(4, 12, 14, 16);
    column->setSpacing(12);

    column->addWidget(switchRow(&m_automaticLoginLabel, &m_automaticLogin, QStringLiteral("automaticLoginSwitch")));
    // `clicked` comes from the user alone, unlike `toggled`. The setChecked() calls in
    // fillInputs(), loadAutomaticLogin() and setAutomaticLogin() therefore do not start another
    // write to the store.
    connect(m_automaticLogin, &ToggleSwitch::clicked, this, [this](bool on) {
        QCoro::connect(setAutomaticLogin(on), this, [] {});
    });

    m_languageSelector = new LanguageSelector();
    column->addWidget(m_languageSelector);

    auto *appearanceRow = new QHBoxLayout();
    appearanceRow->setSpacing(10);
    m_appearanceLabel = wrappedLabel(tab);
    m_appearance = new MenuDropdown(tab);
    m_appearance->setObjectName(QStringLiteral("appearanceDropdown"));
    m_appearance->setDropdownWidth(180);
    m_appearance->setOnChanged([this](const QVariant &value) {
        if (!value.isValid()) {
            return;
        }
        const ThemeMode mode = themeModeFromName(value.toString());
        if (MainApp *root = findMainAppState(this)) {
            root->setThemeMode(mode);
        }
        // The value is read back from the app state, so the dropdown ends on the mode in force
        // even if no MainApp was found and nothing changed.
        m_appearance->setValue(themeModeName(AppState::instance().themeMode));
    });
    appearanceRow->addWidget(m_appearanceLabel);
    appearanceRow->addWidget(m_appearance);
    appearanceRow->addStretch(1);
    column->addLayout(appearanceRow);

    // The row is built only if the system reports an accent colour at this moment. Without it the
    // row has no widgets, which is why retranslate() and restyle() test these pointers before
    // using them.
    if (SystemAccentColor::instance().color().has_value()) {
        m_systemColorsRow = new QWidget(tab);
        auto *row = new QHBoxLayout(m_systemColorsRow);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_systemColorsLabel = wrappedLabel(m_systemColorsRow);
        m_systemColorsHelp = iconButton(QStringLiteral("systemColorsHelp"), m_systemColorsRow);
        m_systemColorsHelp->setIconSize(QSize(20, 20));
        m_systemColors = new ToggleSwitch(m_systemColorsRow);
        m_systemColors->setObjectName(QStringLiteral("systemColorsSwitch"));
        m_systemColors->setChecked(AppState::instance().followSystemColors);
        connect(m_systemColors, &ToggleSwitch::clicked, this, [this](bool on) {
            if (MainApp *root = findMainAppState(this)) {
                root->setFollowSystemColors(on);
            }
            // The click has already flipped the switch; this sets it to what the app state holds
            // after the request, so it falls back if the setting was not taken over.
            m_systemColors->setChecked(AppState::instance().followSystemColors);
        });
        row->addWidget(m_systemColorsLabel, 1);
        row->addWidget(m_systemColorsHelp, 0, Qt::AlignVCenter);
        row->addWidget(m_systemColors, 0, Qt::AlignVCenter);
        column->addWidget(m_systemColorsRow);
    }

    m_name = input(QStringLiteral("nameInput"), texts.firstAndSurnameOptional);
    column->addWidget(m_name);

    // The address has the card's whole width; the change button stands under it, so that neither squeezes
    // the other in a narrow card or a long language.
    auto *emailRow = new QVBoxLayout();
    emailRow->setSpacing(2);
    m_email = input(QStringLiteral("emailInput"), texts.accountEmailAddress, true);
    // The field is left out of the Tab order, while the line edit inside still takes a click, so
    // the address can be selected and copied although it is read-only.
    m_email->setFocusPolicy(Qt::NoFocus);
    m_email->lineEdit()->setFocusPolicy(Qt::ClickFocus);
    auto *dimmed = new QGraphicsOpacityEffect(m_email);
    dimmed->setOpacity(0.6);
    m_email->setGraphicsEffect(dimmed);
    emailRow->addWidget(m_email);
    m_emailChange = new QPushButton(tab);
    m_emailChange->setObjectName(QStringLiteral("emailChangeButton"));
    m_emailChange->setCursor(Qt::PointingHandCursor);
    m_emailChange->setFlat(true);
    connect(m_emailChange, &QPushButton::clicked, this, [this] {
        QCoro::connect(openEmailChange(), this, [] {});
    });
    emailRow->addWidget(m_emailChange, 0, Qt::AlignRight);
    column->addLayout(emailRow);

    m_street = input(QStringLiteral("streetInput"), texts.streetOptional);
    m_postcode = input(QStringLiteral("postcodeInput"), texts.postcodeOptional);
    m_city = input(QStringLiteral("cityInput"), texts.cityOptional);
    m_passNumber = input(QStringLiteral("passNumberInput"), texts.passNumberOptional);
    m_passVenue = input(QStringLiteral("passVenueInput"), texts.passExhibitionVenuleOptional);
    m_passNationality = input(QStringLiteral("passNationalityInput"), texts.passNationalityOptional);
    m_passValidUntil = input(QStringLiteral("passValidUntilInput"), texts.passValidUntilOptional);
    // The hint shows the long form, but readPassportDate() also takes a day or month of one digit,
    // such as 1.2.2030.
    m_passValidUntil->lineEdit()->setPlaceholderText(QStringLiteral("dd.mm.yyyy"));
    for (AppTextFormField *field :
         {m_street, m_postcode, m_city, m_passNumber, m_passVenue, m_passNationality, m_passValidUntil}) {
        column->addWidget(field);
    }

    m_signatureLabel = new QLabel(tab);
    m_signatureLabel->setObjectName(QStringLiteral("signatureLabel"));
    column->addSpacing(4);
    column->addWidget(m_signatureLabel);
    // showSignature() makes either this row or the upload button below visible, never both. The
    // image is a button too: a click on it opens the picker to replace the signature.
    m_signatureRow = new QWidget(tab);
    auto *signature = new QHBoxLayout(m_signatureRow);
    signature->setContentsMargins(0, 0, 0, 0);
    signature->setSpacing(8);
    m_signatureImage = iconButton(QStringLiteral("signatureImage"), m_signatureRow);
    m_signatureImage->setFixedSize(200, 70);
    m_signatureImage->setIconSize(QSize(188, 62));
    connect(m_signatureImage, &QToolButton::clicked, this, [this] {
        QCoro::connect(pickSignature(), this, [] {});
    });
    m_signatureDelete = iconButton(QStringLiteral("signatureDeleteButton"), m_signatureRow);
    m_signatureDelete->setIconSize(QSize(28, 28));
    connect(m_signatureDelete, &QToolButton::clicked, this, &AccountSettingsCard::removeSignature);
    signature->addWidget(m_signatureImage);
    signature->addWidget(m_signatureDelete, 0, Qt::AlignVCenter);
    signature->addStretch(1);
    column->addWidget(m_signatureRow);
    m_signatureUpload = new QPushButton(tab);
    m_signatureUpload->setObjectName(QStringLiteral("signatureUploadButton"));
    m_signatureUpload->setCursor(Qt::PointingHandCursor);
    m_signatureUpload->setFlat(true);
    connect(m_signatureUpload, &QPushButton::clicked, this, [this] {
        QCoro::connect(pickSignature(), this, [] {});
    });
    column->addWidget(m_signatureUpload, 0, Qt::AlignLeft);
    column->addStretch(1);
    return tab;
}

// The two switches here have no handlers of their own. form() reads them when the user saves, so
// flipping one changes nothing in the app state before that.
QWidget *AccountSettingsCard::buildSettingsTab()
{
    auto *tab = new QWidget();
    tab->setObjectName(QStringLiteral("settingsTab"));
    auto *column = new QVBoxLayout(tab);
    column->setContentsMargins(4, 12, 14, 16);
    column->setSpacing(14);
    column->addWidget(switchRow(&m_picturesSortLabel, &m_picturesSort, QStringLiteral("picturesSortSwitch")));
    column->addWidget(switchRow(&m_mapRoutesLabel, &m_mapRoutes, QStringLiteral("mapRoutesSwitch")));
    column->addStretch(1);
    return tab;
}

// Replaces whatever the inputs hold. On a card in use that would discard unsaved typing and turn
// the automatic login switch off until the store is read again.
void AccountSettingsCard::fillInputs()
{
    const UserData &user = AppState::instance().user;
    const AccountForm form = AccountForm::from(user);
    m_name->setText(form.name);
    m_email->setText(user.email);
    m_street->setText(form.street);
    m_postcode->setText(form.postcode);
    m_city->setText(form.city);
    m_passNumber->setText(form.passPortNumber);
    m_passVenue->setText(form.passPortExhibitionVenue);
    m_passNationality->setText(form.passPortNationality);
    m_passValidUntil->setText(form.passPortValidUntil);
    m_picturesSort->setChecked(form.picturesSortAscending);
    m_mapRoutes->setChecked(form.mapRememberLastRoutes);
    // Off until the secret store has answered.
    m_automaticLogin->setChecked(false);
    showPicture();
    showSignature();
}

// Takes the inputs exactly as they stand; the date stays text and is checked in
// applyAccountForm(). The email address is left out, since it changes through its own screen.
AccountForm AccountSettingsCard::form() const
{
    AccountForm form;
    form.name = m_name->text();
    form.street = m_street->text();
    form.postcode = m_postcode->text();
    form.city = m_city->text();
    form.passPortNumber = m_passNumber->text();
    form.passPortExhibitionVenue = m_passVenue->text();
    form.passPortNationality = m_passNationality->text();
    form.passPortValidUntil = m_passValidUntil->text();
    form.picturesSortAscending = m_picturesSort->isChecked();
    form.mapRememberLastRoutes = m_mapRoutes->isChecked();
    return form;
}

void AccountSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_title->setText(texts.user);
    m_pictureButton->setToolTip(texts.profilePicture);
    m_logoutButton->setToolTip(texts.logout);
    m_tabs->setTabText(0, texts.user);
    m_tabs->setTabText(1, texts.settings);
    m_automaticLoginLabel->setText(texts.automaticLogin);
    m_appearanceLabel->setText(texts.appearance);
    // The mode names are the values and the translated texts merely labels, so the current choice
    // can be set again by name after the items have been replaced.
    m_appearance->setItems({{themeModeName(ThemeMode::system), texts.system},
                            {themeModeName(ThemeMode::light), texts.light},
                            {themeModeName(ThemeMode::dark), texts.dark}});
    m_appearance->setValue(themeModeName(AppState::instance().themeMode));
    if (m_systemColorsRow != nullptr) {
        m_systemColorsLabel->setText(texts.useColorsDevice);
        m_systemColorsHelp->setToolTip(texts.appAdoptsColorsDeviceAndroid);
    }
    const QList<QPair<AppTextFormField *, QString>> labels{
        {m_name, texts.firstAndSurnameOptional},
        {m_email, texts.accountEmailAddress},
        {m_street, texts.streetOptional},
        {m_postcode, texts.postcodeOptional},
        {m_city, texts.cityOptional},
        {m_passNumber, texts.passNumberOptional},
        {m_passVenue, texts.passExhibitionVenuleOptional},
        {m_passNationality, texts.passNationalityOptional},
        {m_passValidUntil, texts.passValidUntilOptional},
    };
    for (const auto &[field, label] : labels) {
        field->setLabel(label);
    }
    m_emailChange->setText(texts.changeEmailEllipsis);
    m_signatureLabel->setText(texts.signatureAccount);
    m_signatureDelete->setToolTip(texts.removeSignature);
    m_signatureImage->setToolTip(texts.uploadSignature);
    m_signatureUpload->setText(texts.uploadSignature);
    m_picturesSortLabel->setText(texts.pictureDateSortAscending);
    m_mapRoutesLabel->setText(texts.cruiseMapShowLastDisplayed);
    // The save button gets its tooltip there, together with its icon.
    showSaveState();
}

// Colours and the text scale are written into style sheets and icons as fixed values, so a theme
// change needs this whole pass again. It changes no input, which makes it fit to run while the
// user is typing.
void AccountSettingsCard::restyle()
{
    const AppColors &colors = AppState::instance().colors;
    const QColor text = themeTextColor();
    const QColor accent = accentColor();
    const QColor surface = colors.surface.isValid() ? colors.surface : QColor(Qt::white);
    setStyleSheet(QStringLiteral("QFrame#accountSettingsCard { background: %1; border-radius: 16px; }"
                                 "QScrollBar:vertical { width: 8px; background: transparent; margin: 2px; }"
                                 "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 32px; }"
                                 "QScrollBar::handle:vertical:hover { background: %3; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(cssRgba(surface), cssRgba(withAlpha(text, 60)), cssRgba(withAlpha(text, 110))));
    TextStyle title = textStyleTitle();
    title.color = text;
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(title.css()));
    m_divider->setStyleSheet(
        QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(withAlpha(text, 40))));
    const QString hover = cssRgba(withAlpha(text, 22));
    // %1 is the corner radius and %2 the hover colour. The picture button is fixed at 40 + 8 = 48,
    // so half its width gives a radius of 24 and a round hover area.
    const QString round = QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                         "QToolButton:hover, QToolButton:focus { background: %2; }");
    for (QToolButton *button : {m_pictureButton, m_saveButton, m_logoutButton, m_signatureDelete}) {
        button->setStyleSheet(round.arg(button->width() / 2).arg(hover));
    }
    m_logoutButton->setIcon(materialIcon(u"logout", text, kHeaderIconSize));
    m_signatureDelete->setIcon(mdiIcon(u"deleteOutline", text, 28));
    if (m_systemColorsHelp != nullptr) {
        m_systemColorsHelp->setIcon(mdiIcon(u"helpCircleOutline", withAlpha(text, 180), 20));
        m_systemColorsHelp->setStyleSheet(round.arg(14).arg(hover));
    }
    // Each arg() call fills the lowest numbers still open: first %1 and %2 with faded text
    // colours, then %3 with the font size, then %4 with the accent and %5 with the text colour. A
    // new placeholder has to fit into this order.
    m_tabs->setStyleSheet(
        QStringLiteral("QTabBar::tab { background: transparent; color: %1; border: none; border-bottom: 2px solid %2;"
                       " padding: 8px 12px; font-size: %3px; font-weight: 600; }"
                       "QTabBar::tab:selected { color: %4; border-bottom: 3px solid %4; }"
                       "QTabBar::tab:hover:!selected { color: %5; }")
            .arg(cssRgba(withAlpha(text, 150)), cssRgba(withAlpha(text, 30)))
            .arg(qRound(14 * fontScale()))
            .arg(cssRgba(accent), cssRgba(text)));
    TextStyle body = textStyleBody();
    body.color = text;
    for (QLabel *label :
         {m_automaticLoginLabel, m_appearanceLabel, m_signatureLabel, m_picturesSortLabel, m_mapRoutesLabel}) {
        label->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(body.css()));
    }
    if (m_systemColorsLabel != nullptr) {
        m_systemColorsLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(body.css()));
    }
    const TextStyle link = smallBoldTextStyle();
    const QString flat = QStringLiteral("QPushButton { background: transparent; color: %1; border: none;"
                                        " border-radius: 8px; font-size: %2px; font-weight: %3; padding: 6px 8px; }"
                                        "QPushButton:hover, QPushButton:focus { background: %4; }")
                             .arg(cssRgba(accent))
                             .arg(link.size, 0, 'f', 1)
                             .arg(link.weight)
                             .arg(hover);
    m_emailChange->setStyleSheet(flat);
    m_emailChange->setIcon(mdiIcon(u"emailEdit", accent, 18));
    m_signatureUpload->setStyleSheet(flat);
    m_signatureUpload->setIcon(mdiIcon(u"draw", accent, 18));
    // The signature stands on white in the dark theme as well, so dark strokes stay visible.
    m_signatureImage->setStyleSheet(QStringLiteral("QToolButton { background: white; border: 1px solid %1;"
                                                   " border-radius: 10px; }"
                                                   "QToolButton:hover, QToolButton:focus { border: 2px solid %2; }")
                                        .arg(cssRgba(withAlpha(text, 50)), cssRgba(accent)));
    // Finds the fields of both tabs by type, so a newly added one is restyled without being listed
    // here.
    for (AppTextFormField *field : findChildren<AppTextFormField *>()) {
        field->restyle();
    }
    m_languageSelector->refresh();
    // The placeholder for a missing picture and the save icon are drawn in theme colours and have
    // to be made again. The signature contains no theme colour and is left alone.
    showPicture();
    showSaveState();
    update();
}

// A missing and an unreadable picture both end in the placeholder icon. The pixel ratio is that of
// the moment of the call.
void AccountSettingsCard::showPicture()
{
    const QImage picture = decodeBase64Image(AppState::instance().user.imageUint8ListString);
    if (picture.isNull()) {
        m_pictureButton->setIcon(mdiIcon(u"accountCircleOutline", themeTextColor(), kAvatarSize));
    } else {
        m_pictureButton->setIcon(QIcon(circular(picture, kAvatarSize, devicePixelRatioF())));
    }
}

// An unreadable signature counts as none, so the upload button appears in its place.
void AccountSettingsCard::showSignature()
{
    const QImage signature = decodeBase64Image(AppState::instance().user.signatureUint8ListString);
    const bool has = !signature.isNull();
    m_signatureRow->setVisible(has);
    m_signatureUpload->setVisible(!has);
    if (has) {
        m_signatureImage->setIcon(QIcon(QPixmap::fromImage(signature)));
    }
}

// Derives the button from two facts: a running m_savedFlash gives the success icon, and m_saving
// disables the button. Neither redraws anything by itself, so save() calls this after changing
// them.
void AccountSettingsCard::showSaveState()
{
    const bool saved = m_savedFlash.isActive();
    const QColor success =
        AppState::instance().colors.success.isValid() ? AppState::instance().colors.success : QColor(0xFF4CAF50);
    m_saveButton->setIcon(
        mdiIcon(saved ? u"checkCircle" : u"checkCircleOutline", saved ? success : themeTextColor(), kHeaderIconSize));
    m_saveButton->setToolTip(AppState::instance().texts.save);
    m_saveButton->setEnabled(!m_saving);
}

void AccountSettingsCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        restyle();
    });
}

void AccountSettingsCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Tells whether a notice still makes sense after a wait. A card outside a navigator counts as
// shown; otherwise its page must still be among the navigator's pages. save() and logout() ask
// this before they report a failure, so no dialog opens for a page that has been left.
bool AccountSettingsCard::isShown() const
{
    const Navigator *navigator = Navigator::of(this);
    if (navigator == nullptr) {
        return true;
    }
    QWidget *page = Navigator::pageOf(this);
    return page != nullptr && navigator->indexOf(page) >= 0;
}

// Checks the form, writes a changed copy of the record and copies the form into the app state once
// the write has succeeded. The result is true only for a successful write; a refused date, a
// failed write and a call during a running save give false.
QCoro::Task<bool> AccountSettingsCard::save()
{
    if (m_saving) {
        co_return false;
    }
    QPointer<AccountSettingsCard> self(this);
    // Taken before the first wait, so whatever the user types while the write is running is not
    // part of this save.
    const AccountForm entered = form();
    const AppTexts &texts = AppState::instance().texts;
    // Working on a copy leaves the app state untouched if the date is refused or the write fails.
    // The copy also carries a picture or signature chosen since the last save.
    UserData record = AppState::instance().user;
    if (!applyAccountForm(entered, record)) {
        QString message = texts.passportDateInvalid;
        message.replace(QStringLiteral("{date}"), entered.passPortValidUntil.trimmed());
        auto notice = showInfoDialog(this, message, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return false;
    }
    bool saved = false;
    {
        // The guard lives as long as this inner block. It has to end before the last
        // showSaveState() below, which would otherwise draw the button still disabled.
        const auto busy = busyUntilDone(this, &AccountSettingsCard::m_saving);
        // Stopped before the redraw, so that the success icon of an earlier save does not stand
        // over the new one.
        m_savedFlash.stop();
        showSaveState();
        const DataAccessCall call{this, true};
        auto write = UserData::userDataSaveAndChange(call, record);
        saved = co_await std::move(write);
        // Fetched again after the wait, because the record may have changed. Only the form's
        // fields are copied, so a picture chosen during the write is kept rather than overwritten
        // by the older copy.
        UserData &current = AppState::instance().user;
        // The record may have been replaced meanwhile (a logout); the inputs belong to the user they were saved
        // for.
        if (saved && current.id == record.id) {
            (void)applyAccountForm(entered, current);
        }
    }
    // The app state has been updated by now even if the card is gone; the code from here on uses
    // members and needs it alive.
    if (!self) {
        co_return saved;
    }
    if (saved) {
        // Has to run before showSaveState(), which reads the timer to choose the icon.
        m_savedFlash.start();
    } else if (isShown()) {
        const AppTexts &now = AppState::instance().texts;
        auto notice = showInfoDialog(this, now.dataCouldNotSavedCheck, now.unfortunatelyErrorOccurred);
        co_await std::move(notice);
    }
    // The card can also disappear while the notice is open, so the earlier check is not enough.
    if (self) {
        showSaveState();
    }
    co_return saved;
}

// The common part of choosing a picture and a signature. It gives the image as base64 text, or
// nothing if the user cancels, the file is unreadable, the card is gone or another choice is still
// open. Both callers share m_picking, so their pickers cannot be open side by side.
QCoro::Task<std::optional<QString>> AccountSettingsCard::pickImageText(ImagePickOptions limits)
{
    if (m_picking) {
        co_return std::nullopt;
    }
    QPointer<AccountSettingsCard> self(this);
    const auto done = busyUntilDone(this, &AccountSettingsCard::m_picking);
    auto pick = pickImage(this, limits);
    const PickedImage picked = co_await std::move(pick);
    if (!self || picked.outcome == ImagePickOutcome::cancelled) {
        co_return std::nullopt;
    }
    if (picked.outcome == ImagePickOutcome::unreadable) {
        const AppTexts &texts = AppState::instance().texts;
        auto notice = showInfoDialog(this, texts.fileCouldNotOpened, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
        co_return std::nullopt;
    }
    // Base64 is plain ASCII, so Latin-1 keeps it unchanged; decodeBase64Image() reverses this
    // step.
    co_return QString::fromLatin1(picked.bytes.toBase64());
}

// Puts the new picture into the app state at once, without a write of its own. It is part of the
// record that the next save() copies and passes on.
QCoro::Task<> AccountSettingsCard::pickPicture()
{
    QPointer<AccountSettingsCard> self(this);
    const ImagePickOptions limits{kPictureMaxSize, kPictureMaxSize, kPictureQuality};
    auto pick = pickImageText(limits);
    const std::optional<QString> text = co_await std::move(pick);
    if (!self || !text) {
        co_return;
    }
    AppState::instance().user.imageUint8ListString = *text;
    showPicture();
}

QCoro::Task<> AccountSettingsCard::pickSignature()
{
    QPointer<AccountSettingsCard> self(this);
    const ImagePickOptions limits{kSignatureMaxWidth, kSignatureMaxHeight, kSignatureQuality};
    auto pick = pickImageText(limits);
    const std::optional<QString> text = co_await std::move(pick);
    // The check comes before the app state is touched, so a choice that ends after the card is
    // gone changes nothing.
    if (!self || !text) {
        co_return;
    }
    AppState::instance().user.signatureUint8ListString = *text;
    showSignature();
}

// Clears the signature in the app state without asking and without a write; the emptied value goes
// out with the next save().
void AccountSettingsCard::removeSignature()
{
    AppState::instance().user.signatureUint8ListString.clear();
    showSignature();
}

QCoro::Task<> AccountSettingsCard::openEmailChange()
{
    QPointer<AccountSettingsCard> self(this);
    auto page = pushPage(this, new EmailChangeScreen());
    co_await std::move(page);
    if (self) {
        // Refreshes the address alone. Calling fillInputs() here would throw away what the user
        // has typed but not yet saved.
        m_email->setText(AppState::instance().user.email);
    }
}

// Sets the switch from the secret store once it has answered. Until then it shows the off state
// from fillInputs().
QCoro::Task<> AccountSettingsCard::loadAutomaticLogin()
{
    QPointer<AccountSettingsCard> self(this);
    auto read = secretStore().read(secretKeys::automaticLogin);
    const std::optional<QString> stored = co_await std::move(read);
    if (!self) {
        co_return;
    }
    bool on = false;
    try {
        // Nothing stored counts as "true", so automatic login shows as on until the user has
        // turned it off.
        on = parseBoolText(stored.value_or(QStringLiteral("true")));
    } catch (...) {
        // A value that is neither "true" nor "false" leaves the switch off.
        AppState::instance().logger().warning(QStringLiteral("UserAccountScreen - loadAutomaticLogin: ")
                                              + errorText(std::current_exception()));
    }
    m_automaticLogin->setChecked(on);
}

// Shows the new state at once, writes it and takes it back if the write fails. The two words
// written are the ones loadAutomaticLogin() reads.
QCoro::Task<> AccountSettingsCard::setAutomaticLogin(bool on)
{
    QPointer<AccountSettingsCard> self(this);
    m_automaticLogin->setChecked(on);
    auto write = secretStore().write(secretKeys::automaticLogin, on ? QStringLiteral("true") : QStringLiteral("false"));
    const bool written = co_await std::move(write);
    // Success needs nothing more from the card, so it is not checked here. A failure is logged
    // even if the card is gone, and the pointer is tested just before the switch is touched.
    if (written) {
        co_return;
    }
    AppState::instance().logger().warning(
        QStringLiteral("UserAccountScreen - setAutomaticLogin: the setting could not be written"));
    if (self) {
        // The switch shows what the next start will do.
        m_automaticLogin->setChecked(!on);
    }
}

// Runs the sign-out and reports one kind of failure. m_loggingOut turns a second click away while
// the first is still at work.
QCoro::Task<> AccountSettingsCard::logout()
{
    if (m_loggingOut) {
        co_return;
    }
    QPointer<AccountSettingsCard> self(this);
    SignOutFailure failure = SignOutFailure::none;
    {
        // Also a sign-out that throws leaves the button working.
        const auto busy = busyUntilDone(this, &AccountSettingsCard::m_loggingOut);
        auto signOut = signOutOnThisDevice(QPointer<QWidget>(this), QStringLiteral("UserAccountScreen - logout"));
        failure = co_await std::move(signOut);
    }
    if (!self) {
        co_return;
    }
    // Of the possible results, only the secret store failure opens a notice here, and only while
    // the card's page is still there; the others end silently.
    if (failure == SignOutFailure::secretStore && isShown()) {
        const AppTexts &texts = AppState::instance().texts;
        auto notice = showInfoDialog(this, texts.secretStoreUnavailable, texts.unfortunatelyErrorOccurred);
        co_await std::move(notice);
    }
}

} // namespace velmar
