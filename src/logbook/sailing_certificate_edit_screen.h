#pragma once

#include "app/widgets/image_picker.h"
#include "logbook/sailing_certificate.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace velmar
{

class AppBar;
class AppTextFormField;
class HelpButton;
struct ImageViewerSource;

// The seams of the certificate editor; production leaves them all empty.
struct SailingCertificateEditOptions {
    // SailingCertificate::sailingCertificateSaveAndChange's contract (raises on failure).
    std::function<QCoro::Task<>(SailingCertificate certificate, QPointer<QWidget> context)> save;
    // pickImages's contract.
    std::function<QCoro::Task<QList<QByteArray>>(QWidget *context, ImagePickOptions options)> pickImages;
    // openImageViewer's contract.
    std::function<QCoro::Task<>(QWidget *context, QList<ImageViewerSource> images, int startIndex)> openViewer;
};

// The picked document photos are brought within these limits.
inline constexpr ImagePickOptions kCertificatePhotoLimits{1600, 1600, 50};

// Edits one certificate: name, number, issuing authority, issue and expiry date and the document photos.
// The form is written into the certificate only by the save button; a saved editor closes with the result
// true, a failed save keeps it open. Nothing is required: an empty certificate is saved as well.
class SailingCertificateEditScreen : public QWidget
{
    Q_OBJECT

public:
    enum class DateField { issue, expiry };

    // `certificate` must outlive the screen.
    explicit SailingCertificateEditScreen(SailingCertificate *certificate,
                                          SailingCertificateEditOptions options = {},
                                          QWidget *parent = nullptr);
    ~SailingCertificateEditScreen() override;

    // ---- What the controls run ----

    // The date picker from 1 January 1950 to 1 January 2100 on the date (today when none); a picked day
    // replaces it.
    QCoro::Task<> _pickDate(DateField which);
    void _clearDate(DateField which);
    // Appends the picked photos (each within 1600 × 1600 at quality 50) as Base64 texts.
    QCoro::Task<> _pickPhotos();
    void _removePhoto(int index);
    QCoro::Task<> _openPhoto(int index);
    // Writes the form into the certificate and saves it: "Certificate saved" and the editor closes with
    // true, or "Could not save certificate" and the editor stays.
    QCoro::Task<> _save();

    // ---- What the screen shows ----

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] AppTextFormField *numberField() const { return m_number; }

    [[nodiscard]] AppTextFormField *authorityField() const { return m_authority; }

    [[nodiscard]] QToolButton *saveButton() const { return m_saveButton; }

    [[nodiscard]] QToolButton *dateButton(DateField which) const;
    // Shown only while the date is set.
    [[nodiscard]] QToolButton *clearDateButton(DateField which) const;

    [[nodiscard]] std::optional<QDateTime> date(DateField which) const;

    [[nodiscard]] const QStringList &photos() const { return m_photos; }

    // One thumbnail per photo, each with its remove button (object name "certificatePhotoRemove").
    [[nodiscard]] const QList<QWidget *> &photoTiles() const { return m_photoTiles; }

    [[nodiscard]] QToolButton *addPhotoButton() const { return m_addPhoto; }

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void refreshDates();
    void refreshPhotos();
    void retranslate();
    void restyle();

    SailingCertificate *m_certificate;
    SailingCertificateEditOptions m_options;
    std::optional<QDateTime> m_issueDate;
    std::optional<QDateTime> m_expiryDate;
    QStringList m_photos;
    bool m_saving = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_saveButton = nullptr;
    AppTextFormField *m_name = nullptr;
    AppTextFormField *m_number = nullptr;
    AppTextFormField *m_authority = nullptr;
    QToolButton *m_issueButton = nullptr;
    QToolButton *m_issueClear = nullptr;
    QToolButton *m_expiryButton = nullptr;
    QToolButton *m_expiryClear = nullptr;
    QLabel *m_documentHeading = nullptr;
    QWidget *m_photoArea = nullptr;
    QList<QWidget *> m_photoTiles;
    QToolButton *m_addPhoto = nullptr;
};

// Pushes the editor on `certificate` (edited in place; it must outlive the call) over `context`; true when
// it was saved.
QCoro::Task<bool> openSailingCertificateEditor(QWidget *context, SailingCertificate *certificate);

} // namespace velmar
