// Drop-downs show each of their entries whole, whichever entry is chosen: in German, on the screens with the
// longest entries (the radio message's choices, the crew roles), in a desktop window, a narrow one, and one
// widened while the screen is open (the text grows with the window).
#include "app/widgets/menu_dropdown.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/ui_scale.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/crew_section.h"
#include "cruises/cruise_editor_page.h"
#include "logbook/radio_message_dialog.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>

namespace velmar
{
namespace
{

// Starts from the filled sample user and replaces the id and the name; the same name also goes to
// the crew entry itself.
CrewData crewMember(const QString &id, const QString &name, CruisesBoardRole role, bool creator)
{
    UserData user = UserData::filled();
    user.id = id;
    user.name = name;
    return CrewData::create(user, name, role, creator);
}

// Sets up German texts and a user, but no window: the test opens one for each combination of
// screen and window size.
class DropdownWidths : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::de);
        state.user = UserData::filled();
        // The same id as the crew's creator in openCrewEditor, so the editor is opened by the
        // cruise's own creator.
        state.user.id = QStringLiteral("ana");
    }

    void TearDown() override
    {
        // The texts belong to the shared AppState, so English is put back for the tests that
        // follow.
        AppState::instance().texts.fill(AppLanguages::en);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The radio message dialog over the window.
    QWidget *openRadioMessage(MainApp &root)
    {
        // Runs once per window size, so each dialog starts from a fresh message.
        message = RadioMessage();
        message.id = QStringLiteral("radio-1");
        message.radioMessageCategory = RadioMessageCategory::routine;
        message.radioMessageType = RadioMessageType::group;
        message.radioMessageDirection = RadioMessageDirection::send;
        auto *dialog = new RadioMessageDialog(&root, CruisesData(), &message, RecordDialogOptions());
        // The dialog works on the member through its address, and open() returns without waiting
        // for the dialog to finish.
        dialog->open();
        return dialog;
    }

    // The cruise editor with a crew whose members hold short roles.
    static QWidget *openCrewEditor(MainApp &root)
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id.clear();
        cruise.name = QStringLiteral("Vis");
        cruise.crew = {crewMember(QStringLiteral("ana"), QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true),
                       crewMember(QStringLiteral("bo"), QStringLiteral("Bo"), CruisesBoardRole::guest, false)};
        auto *editor = new CruisesAddChangeScreen(cruise, [] {});
        root.navigator()->push(new LoaderOverlayHost(editor));
        // Returns the crew section alone, so drop-downs elsewhere in the editor are not counted.
        return editor->crewSection();
    }

    // A member and not a local, because the open dialog keeps pointing to it after
    // openRadioMessage has returned.
    RadioMessage message;
};

TEST_F(DropdownWidths, EveryEntryFitsItsBoxInGerman)
{
    // open returns the widget to search for drop-downs; dropdowns is the number expected there,
    // without which an empty search would pass unnoticed.
    struct Screen {
        const char *name;
        std::function<QWidget *(MainApp &)> open;
        int dropdowns;
    };

    const Screen screens[] = {
        {"radio message dialog",
         [this](MainApp &root) {
             return openRadioMessage(root);
         },
         3},
        {"crew editor", &DropdownWidths::openCrewEditor, 2},
    };

    // opened is the size while the screen is built, shown the size while it is measured; they
    // differ just for the widened window.
    struct Window {
        const char *name;
        QSize opened;
        QSize shown;
    };

    const Window windows[] = {
        {"wide", QSize(1280, 800), QSize(1280, 800)},
        {"narrow", QSize(400, 720), QSize(400, 720)},
        {"widened", QSize(400, 720), QSize(1280, 800)},
    };

    for (const Screen &screen : screens) {
        for (const Window &window : windows) {
            SCOPED_TRACE(std::string(screen.name) + ", " + window.name);
            std::unique_ptr<MainApp> root = test::showRoot(window.opened);
            QWidget *shown = screen.open(*root);
            // The screen has to settle at its opening size first, or the widened case would be no
            // different from the wide one.
            QTest::qWait(20);
            root->resize(window.shown);
            QTest::qWait(20);

            const QList<MenuDropdown *> dropdowns = shown->findChildren<MenuDropdown *>();
            EXPECT_EQ(dropdowns.size(), screen.dropdowns);
            // Taken after the resize, because the text grows with the window: a font read earlier
            // would measure the widened case too small.
            const QFontMetrics metrics(textStyleBody().font());
            for (const MenuDropdown *dropdown : dropdowns) {
                EXPECT_TRUE(dropdown->isVisible()) << dropdown->objectName().toStdString();
                // Goes through all the entries, not just the chosen one, since a box sized for a
                // short choice could cut off a longer one.
                for (const MenuDropdownItem &item : dropdown->items()) {
                    // An entry exactly as wide as the room still fits: 120 in 120 passes, 121 does
                    // not.
                    EXPECT_LE(metrics.horizontalAdvance(item.label), dropdown->labelRoom())
                        << dropdown->objectName().toStdString() << ": " << item.label.toStdString();
                }
            }
            // Closed before the next pass, which resets the message that the radio dialog points
            // to.
            test::closeRoot(root);
        }
    }
}

} // namespace
} // namespace velmar
