#pragma once

#include "cruises/crew_invitation.h"
#include "cruises/cruise_edit.h"
#include "cruises/cruises_data.h"
#include "messaging/support_records.h"

#include <QCoroTask>

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;
class CrewSection;
class DocumentSection;
class ShipSection;
class SupportAccessSection;
class LinkLabel;
class SearchField;
class ToggleSwitch;

// The editor of one cruise: cover picture, name, dates, the switch that keeps the cruise out of the automatic
// choice of the active cruise, description, start and end place; saving, leaving and deleting. It works on
// its own copy of the cruise (a CruiseEdit, which the ship editor saves through as well): a successful save
// puts the copy into the global cruise list (and its copies), leaving without a save leaves the listed cruise
// as it was. The exclude switch is written at once, to the backend and to the listed cruise.
class CruisesAddChangeScreen : public QWidget
{
    Q_OBJECT

public:
    // How long a deletion may take before it counts as failed (a save: CruiseEdit::kSaveBound).
    static constexpr std::chrono::seconds kBackendBound{15};
    // The range of the date pickers.
    static const QDate kFirstDay;
    static const QDate kLastDay;

    // `onChanged` is called after the editor has closed itself (after leaving and after deleting).
    CruisesAddChangeScreen(CruisesData cruise, std::function<void()> onChanged, QWidget *parent = nullptr);

    [[nodiscard]] const CruisesData &cruise() const { return m_cruise; }

    [[nodiscard]] bool coverPictureChanged() const { return m_edit->coverPictureChanged(); }

    // The operations of the screen's controls.
    QCoro::Task<> pickCoverPicture();
    QCoro::Task<> pickCruiseDate(bool startDate);
    QCoro::Task<> setExcludeFromActive(bool exclude);
    QCoro::Task<> searchPlace(bool startPlace, QString text);
    QCoro::Task<> saveCruisesData();
    QCoro::Task<> backSave();
    QCoro::Task<> cruisesDataDelete();
    // The crew section's operations. removeCrewMember answers whether the member may be taken out of the
    // list (the ship's cash holds nothing of his and the user confirmed).
    QCoro::Task<> loadInvitations();
    QCoro::Task<> addCrewMember();
    // The support-access section's operations.
    QCoro::Task<> loadSupportGrants();
    QCoro::Task<> grantSupportAccessAll();
    QCoro::Task<> revokeSupportGrant(SupportAccessGrant grant);

    [[nodiscard]] SupportAccessSection *supportSection() const { return m_supportSection; }

    QCoro::Task<bool> removeCrewMember(int index);
    QCoro::Task<> withdrawInvitation(CrewInvitation invitation);
    // Adds the members who joined the stored crew since the editor's copy was read (an accepted invitation),
    // except those taken out here and not saved yet, and reads the pending invitations again. Runs when the
    // cruise's change notice names somebody the editor does not hold.
    QCoro::Task<> refreshCrew();

    [[nodiscard]] CrewSection *crewSection() const { return m_crewSection; }

    // The ship section's operations. None of them saves: the editor's next save carries the ship.
    QCoro::Task<> chooseShip();
    QCoro::Task<> editShip();
    QCoro::Task<> addShipPdf();
    QCoro::Task<> removeShipPdf();
    // The document section's operations. Adding, renaming and deleting save the cruise at once.
    QCoro::Task<> addDocument();
    QCoro::Task<> openDocument(int index);
    QCoro::Task<> renameDocument(int index);
    QCoro::Task<> deleteDocument(int index);

    [[nodiscard]] ShipSection *shipSection() const { return m_shipSection; }

    [[nodiscard]] DocumentSection *documentSection() const { return m_documentSection; }

    // Stored documents that the stored cruise still lists but the edited one no longer does; they are
    // removed once a save has stored the cruise without them.
    [[nodiscard]] const QList<StoredFile> &filesToRemoveAfterSave() const { return m_edit->filesToRemoveAfterSave(); }

    // Documents uploaded since the last successful save; leaving without a save removes them again.
    [[nodiscard]] const QList<StoredFile> &filesUploadedSinceSave() const { return m_edit->filesUploadedSinceSave(); }

    [[nodiscard]] const QList<CrewInvitation> &invitations() const { return m_invitations; }

    // The user ids of members taken out since the last successful save; their personal data of the cruise
    // is deleted once a save has stored the crew without them.
    [[nodiscard]] const QStringList &removedMemberIds() const { return m_edit->removedMemberIds(); }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] QToolButton *coverButton() const { return m_cover; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] AppTextFormField *descriptionField() const { return m_description; }

    [[nodiscard]] QPushButton *startDateButton() const { return m_startDate; }

    [[nodiscard]] QPushButton *endDateButton() const { return m_endDate; }

    [[nodiscard]] ToggleSwitch *excludeSwitch() const { return m_exclude; }

    [[nodiscard]] SearchField *startPlaceField() const { return m_startPlace; }

    [[nodiscard]] SearchField *endPlaceField() const { return m_endPlace; }

    [[nodiscard]] LinkLabel *startPlaceLink() const { return m_startLink; }

    [[nodiscard]] LinkLabel *endPlaceLink() const { return m_endLink; }

protected:
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Shows the cruise's values again (labels, dates, places, cover, the delete button).
    void rebuild();
    void retranslate();
    // Reads the colour set again (theme switches).
    void restyle();
    // Closes the editor with `result` and calls the change callback.
    void closeWith(bool result);
    // The save of both save paths; the failure's text, or nothing when it succeeded.
    QCoro::Task<std::optional<QString>> runSave();
    void showCrew();
    void showShipAndDocuments();
    // The save of the document operations, with the overlay and the "Save failed" notice; `logPrefix` leads
    // the logged failure.
    QCoro::Task<> documentSave(QString logPrefix);
    void chooseRole(int index, CruisesBoardRole role);
    [[nodiscard]] bool shown() const;

    // The edited copy and its save state; m_cruise is the copy.
    CruiseEdit *m_edit;
    CruisesData &m_cruise;
    std::function<void()> m_onChanged;
    bool m_closed = false;
    bool m_rebuildConnected = false;
    // Text typed into a place field and not searched for yet.
    bool m_startPlaceTyped = false;
    bool m_endPlaceTyped = false;

    AppBar *m_appBar;
    QToolButton *m_save;
    QWidget *m_help;
    QToolButton *m_cover;
    QToolButton *m_delete;
    AppTextFormField *m_name;
    QPushButton *m_startDate;
    QLabel *m_dateArrow;
    QPushButton *m_endDate;
    QLabel *m_excludeLabel;
    ToggleSwitch *m_exclude;
    AppTextFormField *m_description;
    SearchField *m_startPlace;
    LinkLabel *m_startLink;
    SearchField *m_endPlace;
    LinkLabel *m_endLink;
    // The places of the crew, ship, document and support-access sections; empty until those are built.
    QVBoxLayout *m_sections;
    CrewSection *m_crewSection = nullptr;
    SupportAccessSection *m_supportSection = nullptr;
    QList<SupportAccessGrant> m_supportGrants;
    QList<CrewInvitation> m_invitations;
    ShipSection *m_shipSection = nullptr;
    DocumentSection *m_documentSection = nullptr;
};

// Deletes the cruise on the backend (raises on failure), stops an anchor watch of it, removes it from the
// global cruise list, forgets hand-made activations of it and chooses the active cruise again. True when done.
QCoro::Task<bool> deleteCruise(QPointer<QWidget> context, CruisesData cruise);

// Pushes the editor of `cruise` over `context`; completes when it has closed.
QCoro::Task<> openCruiseEditor(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
