#pragma once

#include "app/widgets/image_picker.h"
#include "auth/account_form.h"

#include <QCoroTask>

#include <QFrame>
#include <QPointer>
#include <QTimer>

#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;
class LanguageSelector;
class MenuDropdown;
class ToggleSwitch;

// The card on which the signed-in user edits the own account: name, address and passport data, profile
// picture and signature, the automatic login on this device, the interface language and the appearance,
// and two personal display settings. It leads to the e-mail change and holds the logout.
//
// The card edits the current user record (AppState.user). The inputs and the "Settings" switches reach the
// record only through the save button, and only once the backend has taken the row: a save that fails (or
// a passport date that is no real date) changes nothing in memory and says so. The picture, the signature
// and the language change the record at once (and reach the backend with the next save); the automatic
// login and the appearance are device settings, written at once.
class AccountSettingsCard : public QFrame
{
    Q_OBJECT

public:
    // The image limits of the profile picture and of the signature.
    static constexpr int kPictureMaxSize = 200;
    static constexpr int kPictureQuality = 25;
    static constexpr int kSignatureMaxWidth = 600;
    static constexpr int kSignatureMaxHeight = 200;
    static constexpr int kSignatureQuality = 60;

    explicit AccountSettingsCard(QWidget *parent = nullptr);
    ~AccountSettingsCard() override;

    // The save button: checks the passport date, upserts the record with the card's inputs and, once the
    // backend has taken it, puts them into the current record. True when saved.
    QCoro::Task<bool> save();
    // The picture button and the signature: the image picker within the card's limits; a cancelled pick
    // changes nothing, an unreadable file is refused with a notice.
    QCoro::Task<> pickPicture();
    QCoro::Task<> pickSignature();
    void removeSignature();
    // Opens the e-mail change and shows the record's address again when it returns.
    QCoro::Task<> openEmailChange();
    // The automatic-login switch: read from the secret store (absent counts as on), written there at once.
    QCoro::Task<> loadAutomaticLogin();
    QCoro::Task<> setAutomaticLogin(bool on);
    // The logout button (signOutOnThisDevice); a secret store that cannot be written keeps the user signed
    // in and says so.
    QCoro::Task<> logout();

    // The card's inputs as they stand.
    [[nodiscard]] AccountForm form() const;

    [[nodiscard]] QToolButton *pictureButton() const { return m_pictureButton; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *logoutButton() const { return m_logoutButton; }

    [[nodiscard]] QTabBar *tabBar() const { return m_tabs; }

    [[nodiscard]] ToggleSwitch *automaticLoginSwitch() const { return m_automaticLogin; }

    [[nodiscard]] ToggleSwitch *picturesSortSwitch() const { return m_picturesSort; }

    [[nodiscard]] ToggleSwitch *mapRoutesSwitch() const { return m_mapRoutes; }

    // Null when the system reports no accent colour.
    [[nodiscard]] ToggleSwitch *systemColorsSwitch() const { return m_systemColors; }

    [[nodiscard]] MenuDropdown *appearanceDropdown() const { return m_appearance; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] AppTextFormField *emailField() const { return m_email; }

    [[nodiscard]] QPushButton *emailChangeButton() const { return m_emailChange; }

    [[nodiscard]] AppTextFormField *streetField() const { return m_street; }

    [[nodiscard]] AppTextFormField *postcodeField() const { return m_postcode; }

    [[nodiscard]] AppTextFormField *cityField() const { return m_city; }

    [[nodiscard]] AppTextFormField *passNumberField() const { return m_passNumber; }

    [[nodiscard]] AppTextFormField *passVenueField() const { return m_passVenue; }

    [[nodiscard]] AppTextFormField *passNationalityField() const { return m_passNationality; }

    [[nodiscard]] AppTextFormField *passValidUntilField() const { return m_passValidUntil; }

    // The signature as shown (a button that picks a new one) and its delete button, or the upload button.
    [[nodiscard]] QToolButton *signatureImage() const { return m_signatureImage; }

    [[nodiscard]] QToolButton *signatureDeleteButton() const { return m_signatureDelete; }

    [[nodiscard]] QPushButton *signatureUploadButton() const { return m_signatureUpload; }

    // Whether a save runs, and whether the last one succeeded a moment ago (the save button shows it).
    [[nodiscard]] bool isSaving() const { return m_saving; }

    [[nodiscard]] bool showsSaved() const { return m_savedFlash.isActive(); }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Lets the user pick an image within `limits`: its Base64 text, or nothing when the pick was cancelled,
    // the file was unreadable (after a notice) or another pick is running.
    QCoro::Task<std::optional<QString>> pickImageText(ImagePickOptions limits);

    QWidget *buildUserTab();
    QWidget *buildSettingsTab();
    QWidget *switchRow(QLabel **label, ToggleSwitch **toggle, const QString &objectName);
    AppTextFormField *input(const QString &objectName, const QString &label, bool readOnly = false);
    void fillInputs();
    void retranslate();
    void restyle();
    void showPicture();
    void showSignature();
    void showSaveState();
    [[nodiscard]] bool isShown() const;

    QToolButton *m_pictureButton = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_logoutButton = nullptr;
    QFrame *m_divider = nullptr;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pages = nullptr;

    QLabel *m_automaticLoginLabel = nullptr;
    ToggleSwitch *m_automaticLogin = nullptr;
    LanguageSelector *m_languageSelector = nullptr;
    QLabel *m_appearanceLabel = nullptr;
    MenuDropdown *m_appearance = nullptr;
    QWidget *m_systemColorsRow = nullptr;
    QLabel *m_systemColorsLabel = nullptr;
    QToolButton *m_systemColorsHelp = nullptr;
    ToggleSwitch *m_systemColors = nullptr;
    AppTextFormField *m_name = nullptr;
    AppTextFormField *m_email = nullptr;
    QPushButton *m_emailChange = nullptr;
    AppTextFormField *m_street = nullptr;
    AppTextFormField *m_postcode = nullptr;
    AppTextFormField *m_city = nullptr;
    AppTextFormField *m_passNumber = nullptr;
    AppTextFormField *m_passVenue = nullptr;
    AppTextFormField *m_passNationality = nullptr;
    AppTextFormField *m_passValidUntil = nullptr;
    QLabel *m_signatureLabel = nullptr;
    QWidget *m_signatureRow = nullptr;
    QToolButton *m_signatureImage = nullptr;
    QToolButton *m_signatureDelete = nullptr;
    QPushButton *m_signatureUpload = nullptr;

    QLabel *m_picturesSortLabel = nullptr;
    ToggleSwitch *m_picturesSort = nullptr;
    QLabel *m_mapRoutesLabel = nullptr;
    ToggleSwitch *m_mapRoutes = nullptr;

    QTimer m_savedFlash;
    bool m_saving = false;
    bool m_picking = false;
    bool m_loggingOut = false;
    bool m_rebuildConnected = false;
};

} // namespace velmar
