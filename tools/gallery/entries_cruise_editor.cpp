// Gallery pictures of the cruise editor: a new cruise, an existing one seen by its creator, and the same seen
// by a co-skipper (no delete button).
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_editor_page.h"
#include "gallery.h"
#include "platform/ui/icon_font.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>

namespace velmar::gallery
{
namespace
{

void signedInAs(const QString &id, const QString &name)
{
    UserData user = UserData::filled();
    user.id = id;
    user.name = name;
    AppState::instance().user = user;
}

CruisesData sampleCruise(bool asCoSkipper)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(0, 0)));
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.description = QStringLiteral("Island hopping from Split");
    cruise.cruisesImageUint8ListString = sampleCover(QColor(0xFF4F9BD9), QColor(0xFF163A5F));
    cruise.startPlace.name = QStringLiteral("ACI Marina Split");
    cruise.startPlace.shortAddress = QStringLiteral("Uvala baluni 8, 21000 Split, Croatia");
    cruise.startPlace.googleMapsUri = QStringLiteral("https://maps.example.org/place/aci-marina-split");
    cruise.endPlace.name = QStringLiteral("Marina Kornati");
    cruise.endPlace.shortAddress = QStringLiteral("Ulica Borik 1, 23210 Biograd na Moru, Croatia");
    cruise.endPlace.googleMapsUri = QStringLiteral("https://www.marina-kornati.example.com/berths/visitors");
    UserData creator = UserData::filled();
    creator.id = QStringLiteral("user-marta");
    creator.name = QStringLiteral("Marta Kovač");
    cruise.crew.append(CrewData::create(creator, creator.name, CruisesBoardRole::cruisesCreator, true));
    UserData mate = UserData::filled();
    mate.id = QStringLiteral("user-ivo");
    mate.name = QStringLiteral("Ivo Perić");
    CrewData coSkipper = CrewData::create(mate, mate.name, CruisesBoardRole::skipper, false);
    coSkipper.coSkipper = true;
    cruise.crew.append(coSkipper);
    cruise.hasSkipperRights = true;
    signedInAs(asCoSkipper ? mate.id : creator.id, asCoSkipper ? mate.name : creator.name);
    return cruise;
}

QWidget *editorPage(QWidget *root, CruisesData cruise)
{
    return showPage(root, new LoaderOverlayHost(new CruisesAddChangeScreen(std::move(cruise), [] {})));
}

} // namespace

VELMAR_GALLERY_ENTRY("cruise-editor-new", [](QWidget *root) -> QWidget * {
    signedInAs(QStringLiteral("user-marta"), QStringLiteral("Marta Kovač"));
    return editorPage(root, CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(9, 0))));
});

VELMAR_GALLERY_ENTRY("cruise-editor-creator", [](QWidget *root) -> QWidget * {
    return editorPage(root, sampleCruise(false));
});

VELMAR_GALLERY_ENTRY("cruise-editor-co-skipper", [](QWidget *root) -> QWidget * {
    return editorPage(root, sampleCruise(true));
});

} // namespace velmar::gallery
