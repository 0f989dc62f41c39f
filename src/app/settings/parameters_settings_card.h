#pragma once

#include "app/settings/parameters_form.h"
#include "app/settings/settings_card.h"

#include <QCoroTask>

#include <QMap>

class QCheckBox;
class QToolButton;

namespace velmar
{

class HelpTextField;

// The card of the settings screen on which the user edits the timing values of the global parameters
// and, in their own user record, the time of the automatic logbook entry, the refresh interval of the
// navigation map and automatic route recording. The inputs are filled once, from the records in memory
// when the card is made; nothing reaches a record before the save button is pressed. When the parameters
// in memory are the defaults of a failed load, the save loads them first (see save()).
class ParametersSettingsCard : public SettingsCard
{
    Q_OBJECT

public:
    // The settings key that the save removes when automatic route recording is on.
    static constexpr const char *kAutoRecordSuppressedDateKey = "autoRecordSuppressedDate";

    explicit ParametersSettingsCard(QWidget *parent = nullptr);

    [[nodiscard]] HelpTextField *field(ParametersField field) const { return m_fields.value(field); }

    [[nodiscard]] QCheckBox *autoRouteRecordingBox() const { return m_autoRouteRecording; }

    [[nodiscard]] QToolButton *saveButton() const { return m_save; }

    [[nodiscard]] ParametersFormText formText() const;

    [[nodiscard]] bool isSaving() const { return m_saving; }

    // Checks every input first: when one is not valid, nothing changes and a notice names each wrong input
    // and what it takes. When the stored parameters were not loaded (the load after sign-in failed), loads
    // them now: when that fails too, nothing is saved and a notice says why; otherwise the inputs the user
    // changed go over the stored values, the card shows the result and it is checked again. Then writes the
    // five global parameters and saves them, then writes the three values of the signed-in user's record and
    // saves it (and, with automatic route recording on, forgets "autoRecordSuppressedDate" in the settings
    // store). A save that fails is reported. True when both records were saved. A save asked for while one
    // runs is ignored (false).
    QCoro::Task<bool> save();

    void restyle() override;
    void retranslate() override;

Q_SIGNALS:
    // After every save that passed the checks, with its result.
    void saveFinished(bool saved);

private:
    void buildInputs(const ParametersFormText &form);
    // The notice that names each wrong input, then the focus on the first of them.
    QCoro::Task<> reportInvalidFields(QList<ParametersField> fields);

    QWidget *m_inputs = nullptr;
    QMap<ParametersField, HelpTextField *> m_fields;
    QCheckBox *m_autoRouteRecording = nullptr;
    QToolButton *m_save;
    bool m_saving = false;
    // What the inputs were filled with from the records (not what was typed since).
    ParametersFormText m_shownForm;
    // The colours and font factor the inputs were made with.
    QString m_inputStyle;
};

} // namespace velmar
