// Gallery pictures of the account pages: registration, password recovery and reset, e-mail change and the
// account card.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/input_widgets.h"
#include "auth/account_settings_card.h"
#include "auth/account_settings_page.h"
#include "auth/auth_redirect.h"
#include "auth/email_change_screen.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "gallery.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Runs the event loop for 30 ms, so that a dialog asked for just before the call has time to open,
// then returns the last entry of openDialogs(). With no dialog open it returns root, so the entry
// still yields the page itself and not a null widget.
QWidget *shownDialogOr(QWidget *root)
{
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? root : open.last();
}

// Paints a 400 x 400 scene and returns it as Base64 text, encoded within the card's own size and
// quality limits. sampleUser() stores the text in the user record.
QString samplePicture()
{
    // A new QImage has undefined pixels. The gradient below covers the whole rectangle, so no
    // separate fill is needed here.
    QImage image(400, 400, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 400);
    sky.setColorAt(0, QColor(0xFF6FA8DC));
    sky.setColorAt(1, QColor(0xFF1A2E52));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xFFF4D58D));
    // Without this the default pen would draw a thin black outline around the circle and the lower
    // band.
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(200, 160), 80, 80);
    painter.setBrush(QColor(0xFF2E5E8C));
    painter.drawRect(0, 280, 400, 120);
    painter.end();
    return QString::fromLatin1(encodePickedImage(image,
                                                 {AccountSettingsCard::kPictureMaxSize,
                                                  AccountSettingsCard::kPictureMaxSize,
                                                  AccountSettingsCard::kPictureQuality})
                                   .toBase64());
}

QString sampleSignature()
{
    QImage image(600, 200, QImage::Format_ARGB32);
    // The stroke touches only a small part of the image, so the rest must be cleared first or it
    // would hold undefined pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0xFF1B2A4A), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Each curve starts where the one before it ended: (40,140), (180,90), (300,110), (430,100),
    // (560,90). All these points lie inside the 600 x 200 image with room for the 6 pixel pen.
    QPainterPath stroke(QPointF(40, 140));
    stroke.cubicTo(90, 20, 130, 190, 180, 90);
    stroke.cubicTo(220, 20, 250, 170, 300, 110);
    stroke.cubicTo(350, 60, 380, 150, 430, 100);
    stroke.cubicTo(470, 70, 520, 120, 560, 90);
    painter.drawPath(stroke);
    painter.end();
    return QString::fromLatin1(encodePickedImage(image,
                                                 {AccountSettingsCard::kSignatureMaxWidth,
                                                  AccountSettingsCard::kSignatureMaxHeight,
                                                  AccountSettingsCard::kSignatureQuality})
                                   .toBase64());
}

// Replaces the whole user in the shared AppState, so what an earlier entry changed there does not
// carry over. Call it before building the page and before changing single fields, since it
// overwrites them. With withImages false the two image fields keep what UserData::filled() gave
// them.
void sampleUser(bool withImages)
{
    UserData user = UserData::filled();
    user.id = QStringLiteral("5b1e3f7c-0000-4000-8000-000000000001");
    user.name = QStringLiteral("Marta Kovač");
    user.email = QStringLiteral("marta.kovac@example.org");
    user.address = QStringLiteral("Obala 12");
    user.postcode = QStringLiteral("21000");
    user.city = QStringLiteral("Split");
    user.passPortNumber = QStringLiteral("P1234567");
    user.passPortExhibitionVenue = QStringLiteral("Split");
    user.passPortNationality = QStringLiteral("HR");
    // Midnight in local time keeps the day at 31 May. Midnight UTC, converted to local time west
    // of Greenwich, would fall on 30 May.
    user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(2031, 5, 31), QTime(0, 0), Qt::LocalTime)};
    if (withImages) {
        user.imageUint8ListString = samplePicture();
        user.signatureUint8ListString = sampleSignature();
    }
    AppState::instance().user = user;
}

VELMAR_GALLERY_ENTRY("register", [](QWidget *root) -> QWidget * {
    return showPage(root, new RegisterScreen());
});

// The first failing check: the e-mail address.
VELMAR_GALLERY_ENTRY("register-bad-email", [](QWidget *root) -> QWidget * {
    auto *page = new RegisterScreen();
    showPage(root, page);
    page->nameField()->setText(QStringLiteral("Marta Kovač"));
    // The domain has no dot after the @. The name is filled in and the two passwords match, which
    // leaves the address as the thing to refuse.
    page->emailField()->setText(QStringLiteral("marta.kovac@example"));
    page->passwordField()->setText(QStringLiteral("Sunset-Harbour"));
    page->passwordRepeatField()->setText(QStringLiteral("Sunset-Harbour"));
    page->registerButton()->click();
    return shownDialogOr(root);
});

VELMAR_GALLERY_ENTRY("password-recovery", [](QWidget *root) -> QWidget * {
    // The flag is shared between entries, so it is set before the screen is built, whatever ran
    // earlier.
    authRedirectNotifiers().passwordResetMode.setValue(false);
    return showPage(root, new PasswordRecoveryScreen(QStringLiteral("marta.kovac@example.org")));
});

VELMAR_GALLERY_ENTRY("password-recovery-reset", [](QWidget *root) -> QWidget * {
    // The flag stays set for the photograph; the request-mode picture sets it back.
    recoveredSessionEmail() = QStringLiteral("marta.kovac@example.org");
    // Set before the screen is built, together with the address above, because the constructor is
    // given no address here.
    authRedirectNotifiers().passwordResetMode.setValue(true);
    return showPage(root, new PasswordRecoveryScreen());
});

VELMAR_GALLERY_ENTRY("email-change", [](QWidget *root) -> QWidget * {
    sampleUser(false);
    auto *page = new EmailChangeScreen();
    showPage(root, page);
    page->newEmailField()->setText(QStringLiteral("marta@sailmail.example"));
    return root;
});

VELMAR_GALLERY_ENTRY("account-card", [](QWidget *root) -> QWidget * {
    sampleUser(true);
    return showPage(root, new AccountSettingsPage());
});

// An address longer than the card is wide: elided in the middle, whole in the tool tip.
VELMAR_GALLERY_ENTRY("account-card-long-email", [](QWidget *root) -> QWidget * {
    // Must come first: it replaces the whole user and would wipe out the long address.
    sampleUser(false);
    AppState::instance().user.email =
        QStringLiteral("marta.kovac.skipper-of-the-blue-yacht@sailing-club-of-the-adriatic.example.org");
    return showPage(root, new AccountSettingsPage());
});

// Only the valid-until date is cleared and no sample pictures are added; name, address and the
// other passport fields stay filled.
VELMAR_GALLERY_ENTRY("account-card-empty", [](QWidget *root) -> QWidget * {
    sampleUser(false);
    AppState::instance().user.passPortValidUntil.reset();
    return showPage(root, new AccountSettingsPage());
});

VELMAR_GALLERY_ENTRY("account-card-settings-tab", [](QWidget *root) -> QWidget * {
    sampleUser(true);
    auto *page = new AccountSettingsPage();
    showPage(root, page);
    // Tab indexes start at 0, so this selects the second tab.
    page->card()->tabBar()->setCurrentIndex(1);
    return root;
});

// The lower end of the user tab: the passport and the signature, with and without one.
QWidget *scrolledToSignature(QWidget *root, bool withImages)
{
    sampleUser(withImages);
    auto *page = new AccountSettingsPage();
    showPage(root, page);
    // A scroll bar's maximum is known only after layout. Read too early it could still be 0, and
    // the page would stay at the top.
    QTest::qWait(20);
    // Moves every scroll area inside the card to its end; one whose content fits has nothing to
    // scroll and stays put.
    for (QScrollArea *scroll : page->card()->findChildren<QScrollArea *>()) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    return root;
}

VELMAR_GALLERY_ENTRY("account-card-signature", [](QWidget *root) -> QWidget * {
    return scrolledToSignature(root, true);
});

VELMAR_GALLERY_ENTRY("account-card-no-signature", [](QWidget *root) -> QWidget * {
    return scrolledToSignature(root, false);
});

// The refusal of a date that does not exist.
VELMAR_GALLERY_ENTRY("account-card-bad-date", [](QWidget *root) -> QWidget * {
    sampleUser(true);
    auto *page = new AccountSettingsPage();
    showPage(root, page);
    // February 2025 ends on the 28th, so the text has the right shape but names no real day.
    page->card()->passValidUntilField()->setText(QStringLiteral("31.02.2025"));
    // The save is a coroutine, so its result is taken by a callback tied to the page's lifetime
    // and ignored. The wait in shownDialogOr() then lets the refusal appear.
    QCoro::connect(page->card()->save(), page, [](bool) {});
    return shownDialogOr(root);
});

} // namespace
} // namespace velmar::gallery
