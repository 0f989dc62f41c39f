/*
 * Shows one cruise as a header card and a column of tiles that open other screens, PDFs and
 * documents. The screen works on its own copy of the cruise and hands it to the screens it opens;
 * when one closes, the copy is usually fetched again from the global list, the change callback may
 * run, and the page is rebuilt from scratch. Slow work runs in coroutines that can outlive the
 * screen, so code that touches the screen after a wait first checks a QPointer to it. Offline
 * mode, skipper rights, the cruise's end and the registered joins decide which tiles appear.
 * Routes, trip statistics and newly joined crew members arrive later and are merged into the copy.
 */
#include "cruises/cruises_hub_page.h"

#include "app/app_state.h"
#include "app/file_opening.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/page_background.h"
#include "backend/database_backend_supabase.h"
#include "backend/logbook_cache.h"
#include "cruises/crew_list_pdf.h"
#include "cruises/crew_refresh.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruise_screen_joins.h"
#include "cruises/global_cruise_list.h"
#include "l10n/language_selector.h"
#include "logbook/logbook_synchronization_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/icon_font.h"
#include "ships_cash/ships_cash_data.h"
#include "utils/color_utils.h"
#include "utils/time_utils.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCoverSide = 72;
constexpr int kCornerRadius = 12;
// Used both for painting the ring and for the header's layout margins, so the content keeps its
// distance from the ring when this value changes.
constexpr int kBorderWidth = 6;
constexpr int kStatIconSize = 16;

Logger &hubLog()
{
    return AppState::instance().logger();
}

QColor cardColor()
{
    return themeSurfaceColor();
}

QColor cardTextColor()
{
    return themeTextColor();
}

// Accepts both separators: "docs/plan.pdf" and "docs\plan.pdf" give "plan.pdf". A text without a
// separator comes back whole, and one that ends in a separator gives an empty string.
QString lastPathSegment(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? path : path.mid(slash + 1);
}

QLabel *iconLabel(const QPixmap &pixmap)
{
    auto *label = new QLabel();
    label->setPixmap(pixmap);
    // The size is taken in device-independent pixels: on a display with ratio 2, a pixmap of 36 by
    // 36 real pixels gets a label of 18 by 18. The raw pixel size would make the label twice as
    // large as the icon it shows.
    label->setFixedSize(pixmap.deviceIndependentSize().toSize());
    return label;
}

// The size is rounded to whole pixels, so 14 at a font scale of 1.15 (16.1) becomes 16px. The
// colour is written as #rrggbb, which drops an alpha value.
QString labelCss(const QColor &color, double size, int weight)
{
    return QStringLiteral("QLabel { color: %1; font-size: %2px; font-weight: %3; background: transparent; }")
        .arg(color.name())
        .arg(qRound(size))
        .arg(weight);
}

// The cruise's picture in a square with rounded corners.
QPixmap roundedCover(const QImage &image, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip);
    // This faint tint is the whole cover when the cruise has no picture, and it shows through the
    // transparent parts of one that has. The clip path is set beforehand, so the tint gets the
    // rounded corners too.
    painter.fillRect(QRect(0, 0, side, side), withAlpha(cardTextColor(), 20));
    if (!image.isNull()) {
        // Scales until the square is covered and lets the clip cut off the rest. With a side of
        // 72, a 400 by 200 picture becomes 144 by 72; centred on (36, 36) it runs from x = -36 to
        // 108, so 36 are lost on the left and on the right.
        const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(side, side), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(QPointF(side / 2.0, side / 2.0));
        painter.drawImage(target, image);
    }
    return pixmap;
}

// The header card: elevated, in the card colour, with a border that is darker for the active cruise.
class HeaderCard : public QWidget
{
public:
    explicit HeaderCard(bool active, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_active(active)
    {
        setObjectName(QStringLiteral("cruiseHubHeader"));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(12);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);
    }

    // An inactive cruise gets a ring in the card's own colour, which makes it invisible while the
    // layout stays the same as for the active one.
    [[nodiscard]] QColor borderColor() const { return m_active ? darkenColor(cardColor(), 0.1) : cardColor(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The inset of half a pixel keeps the smoothed edge inside the widget, where it would
        // otherwise be cut off.
        const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(borderColor());
        painter.drawRoundedRect(outer, kCornerRadius, kCornerRadius);
        painter.setBrush(cardColor());
        // The ring is what remains of the outer rectangle once this smaller one is painted over
        // it, so the order of the two draws matters. The inner radius is 9 against 12 outside, so
        // that the two curves fit each other.
        painter.drawRoundedRect(outer.adjusted(kBorderWidth, kBorderWidth, -kBorderWidth, -kBorderWidth),
                                kCornerRadius - 3,
                                kCornerRadius - 3);
    }

private:
    bool m_active;
};

// The "Active" badge: bold text on amber.
QLabel *activeBadge(const QString &text)
{
    auto *badge = new QLabel(text);
    badge->setObjectName(QStringLiteral("activeBadge"));
    badge->setStyleSheet(QStringLiteral("QLabel { background: #FFC107; color: #1A1A1A; font-weight: 700; "
                                        "border-radius: 8px; padding: 2px 8px; font-size: %1px; }")
                             .arg(qRound(12 * fontScale())));
    return badge;
}

// Whether logbook entries of the cruise that were saved offline wait in the local cache to be sent.
bool logbookEntriesWaiting(const QString &cruiseId)
{
    try {
        return !LogbookCache::loadUnsynced(cruiseId).empty();
    } catch (...) {
        // A cache that cannot be read counts as nothing waiting. The hub is then built without the
        // sync tile; otherwise the exception would leave buildTiles half way and end the rebuild.
        hubLog().warning(QStringLiteral("CruisesHubScreen - logbook cache: ") + errorText(std::current_exception()));
        return false;
    }
}

// Hands a downloaded file to the desktop. Nothing arrived (no such file, or the download failed, which the
// backend has logged): nothing is opened, rather than an empty file.
QCoro::Task<> openLoaded(QByteArray bytes, QString path)
{
    if (bytes.isEmpty()) {
        hubLog().warning(QStringLiteral("CruisesHubScreen - nothing to open for ") + lastPathSegment(path));
        co_return;
    }
    // Both parameters are taken by value, so they live in the coroutine frame and stay valid even
    // if the screen that asked for the file is gone by now.
    auto open = openBytesAsTempFile(bytes, lastPathSegment(path));
    co_await std::move(open);
}

// A start of exactly 1 January 1900, midnight local time, marks a cruise without dates;
// buildHeader leaves out the date row for it. One second later already counts as a real start.
bool isExactlyUnsetStart(const QDateTime &start)
{
    return start == QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

// The settings key of the cruises this device has told the backend the user opened ("user id/cruise id").
const QString kOpenedCruisesKey = QStringLiteral("cruiseHub.openedCruises");
// How many of them are remembered.
constexpr qsizetype kOpenedCruisesKept = 500;

// A crew member opened the cruise: from then on its skippers see the member's passport and address for the
// crew list. Told once per cruise, user and device; a failure (logged by the backend as a warning) is told
// again at the next opening. The creator counts as having opened the cruise anyway.
QCoro::Task<> noteCruiseOpened(CruisesData cruise)
{
    AppState &state = AppState::instance();
    const QString me = state.user.id;
    const bool member = std::any_of(cruise.crew.cbegin(), cruise.crew.cend(), [&me](const CrewData &m) {
        return !m.creator && m.userId == me;
    });
    // Offline nothing is told and nothing is noted either, so the next opening with a connection
    // still tells the backend.
    if (me.isEmpty() || cruise.id.isEmpty() || !member || state.offlineMode) {
        co_return;
    }
    const QString noted = me + QLatin1Char('/') + cruise.id;
    // The user id is part of the entry, so a second user on the same device is told separately for
    // the same cruise.
    if (state.preferences().getStringList(kOpenedCruisesKey).value_or(QStringList()).contains(noted)) {
        co_return;
    }
    auto tell = DatabaseBackendSupabase::instance().crewMemberOpenedCruise(cruise.id);
    if (!co_await std::move(tell)) {
        co_return;
    }
    // Read again: another hub may have added its cruise meanwhile.
    QStringList opened = state.preferences().getStringList(kOpenedCruisesKey).value_or(QStringList());
    if (!opened.contains(noted)) {
        opened.append(noted);
        // The newest ones are kept: a cruise forgotten here is only told once more.
        if (opened.size() > kOpenedCruisesKept) {
            // New entries are appended, so the oldest stand at the front. With 501 entries the
            // range from begin to end - 500 holds exactly one, the oldest, and that one is erased.
            opened.erase(opened.begin(), opened.end() - kOpenedCruisesKept);
        }
        warnUnlessSettingWritten(
            hubLog(), co_await state.preferences().setStringList(kOpenedCruisesKey, opened), kOpenedCruisesKey);
    }
}

} // namespace

std::optional<QUrl> placeLinkAddress(const QString &link)
{
    const QString trimmed = link.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    // A link with a scheme of its own other than http or https opens nothing.
    static const QRegularExpression otherScheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:(?!\\d)"));
    if (!trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive) && otherScheme.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    const QString address =
        trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive) ? trimmed : QStringLiteral("https://") + trimmed;
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The scheme is checked again on the parsed URL, because the tests above only looked at how
    // the text begins. The host must be present too, since a URL can be valid without one.
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return std::nullopt;
    }
    return url;
}

CruisesHubScreen::CruisesHubScreen(CruisesData cruise, std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_onChanged(std::move(onChanged))
    , m_appBar(new AppBar())
    , m_body(new QWidget())
{
    setObjectName(QStringLiteral("cruisesHubScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({new HelpButton(HelpTopic::gui)});

    auto *backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("cruiseHubScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#cruiseHubScroll { background: transparent; }"));
    m_body->setAutoFillBackground(false);
    scroll->setWidget(m_body);
    backgroundLayout->addWidget(scroll);
    // The layout has to exist before the first rebuild(), which casts m_body->layout() and uses it
    // without a null check. Passing m_body to the constructor installs the layout there.
    new QVBoxLayout(m_body);

    rebuild();
    // The routes come after the first frame, when they were not loaded with the list.
    if (!m_cruise.polylineRoutes && !AppState::instance().offlineMode) {
        // The constructor runs before the screen is on display, and loadRoutesAfterFirstFrame
        // gives up while it is not shown, so the call waits for the event loop. With this as the
        // context object the timer does nothing if the screen is destroyed first.
        QTimer::singleShot(0, this, [this] {
            startDetached(loadRoutesAfterFirstFrame());
        });
    }
    startDetached(noteCruiseOpened(m_cruise));
    QPointer<CruisesHubScreen> self(this);
    startDetached(followCrewJoins(
        QPointer<QObject>(this),
        m_cruise.id,
        [self](const QString &userId) {
            // Once the screen is gone the answer is true, as if the user were already in the crew,
            // so that there is no newcomer to report to a hub that no longer exists.
            return !self || crewHoldsUser(self->m_cruise.crew, userId);
        },
        [self] {
            if (self) {
                startDetached(self->refreshCrew());
            }
        }));
}

bool CruisesHubScreen::shown() const
{
    // False once closeHub has run, even if the widget is still on display for a moment, and false
    // while the widget is hidden. The coroutines ask this before they rebuild the page or open
    // something on top of it.
    return !m_closed && isVisible();
}

// Replaces the whole content below the app bar. Nothing is carried over from the old widgets, so
// m_cruise and the shared state must be up to date before this is called.
void CruisesHubScreen::rebuild()
{
    m_appBar->setTitle(m_cruise.name);
    auto *column = static_cast<QVBoxLayout *>(m_body->layout());
    // The old widgets go later (a tile may be running its tap); until then they count as gone.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater leaves the old tiles as children of m_body until control returns to the
            // event loop, so findChildren would still return them next to the new ones. tiles()
            // filters on this property.
            widget->setProperty("retired", true);
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands over ownership of the layout item. Deleting it frees just the item; a
        // widget it referred to is not deleted with it and goes through deleteLater above.
        delete item;
    }
    column->setContentsMargins(10, 10, 10, 16);
    column->setSpacing(6);
    buildHeader(column);
    column->addSpacing(8);
    buildTiles(column);
    column->addStretch(1);
}

void CruisesHubScreen::buildHeader(QVBoxLayout *column)
{
    const AppTexts &texts = AppState::instance().texts;
    const std::optional<CruisesData> &active = activeCruise();
    const bool isActive = active && active->id == m_cruise.id;
    auto *card = new HeaderCard(isActive);
    m_header = card;
    card->setProperty("active", isActive);
    auto *cardColumn = new QVBoxLayout(card);
    // The border is painted inside the widget, so its width is added to the padding: 6 + 10 = 16
    // at the top and sides, 6 + 8 = 14 at the bottom.
    cardColumn->setContentsMargins(kBorderWidth + 10, kBorderWidth + 10, kBorderWidth + 10, kBorderWidth + 8);
    cardColumn->setSpacing(6);
    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    cardColumn->addLayout(row);
    auto *cover = new QLabel();
    cover->setObjectName(QStringLiteral("cruiseHubCover"));
    cover->setPixmap(roundedCover(m_cruise.coverImage(), kCoverSide));
    cover->setFixedSize(kCoverSide, kCoverSide);
    row->addWidget(cover, 0, Qt::AlignTop);
    auto *rows = new QVBoxLayout();
    rows->setSpacing(4);
    row->addLayout(rows, 1);

    const QColor text = cardTextColor();
    const double body = 14 * fontScale();

    auto *nameRow = new QHBoxLayout();
    auto *name = new ElidedLabel();
    name->setObjectName(QStringLiteral("cruiseHubName"));
    name->setFullText(m_cruise.name);
    name->setStyleSheet(labelCss(text, 17 * fontScale(), 700));
    nameRow->addWidget(name, 1);
    if (isActive) {
        nameRow->addSpacing(8);
        nameRow->addWidget(activeBadge(texts.active));
    }
    rows->addLayout(nameRow);

    // Appends one line with the icon at the top left and the content beside it, so that for texts
    // of several lines the icon stays level with the first. The object name is set here, on the
    // content and not on the line.
    const auto iconRow = [&rows, &text, body](QPixmap icon, QWidget *content, const QString &objectName) {
        auto *line = new QHBoxLayout();
        line->setSpacing(6);
        line->addWidget(iconLabel(icon), 0, Qt::AlignTop);
        content->setObjectName(objectName);
        line->addWidget(content, 1);
        rows->addLayout(line);
        Q_UNUSED(text);
        Q_UNUSED(body);
    };

    if (!isExactlyUnsetStart(m_cruise.cruisesStartDateTime)) {
        auto *dates =
            new QLabel(m_cruise.cruisesStartDateTime.toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" → ")
                       + m_cruise.cruisesEndDateTime.toString(QStringLiteral("dd.MM.yyyy")));
        dates->setStyleSheet(labelCss(text, body, 700));
        iconRow(materialIconPixmap(u"calendar_today", text, 18), dates, QStringLiteral("cruiseHubDates"));
    }

    const auto placeRow = [&](const PlaceData &place, QStringView icon, const QString &objectName) {
        auto *label = new QLabel();
        // Names are shown letter for letter. With the default format QLabel would guess, and a
        // name that looks like markup would be rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(place.name);
        label->setWordWrap(true);
        const std::optional<QUrl> link = placeLinkAddress(place.googleMapsUri);
        if (!place.googleMapsUri.isEmpty()) {
            label->setStyleSheet(labelCss(QColor(0xFFC107), body, 600));
            label->setCursor(Qt::PointingHandCursor);
            label->setToolTip(place.googleMapsUri);
            if (link) {
                // The address travels as a property on the label, and eventFilter reads it back on
                // a click. Labels without an address that can be opened get neither the property
                // nor the filter.
                label->setProperty("placeLink", link->toString());
                label->installEventFilter(this);
            }
        } else {
            label->setStyleSheet(labelCss(text, body, 400));
        }
        iconRow(materialIconPixmap(icon, text, 18), label, objectName);
    };
    placeRow(m_cruise.startPlace, u"tour", QStringLiteral("cruiseHubStartPlace"));
    placeRow(m_cruise.endPlace, u"flag", QStringLiteral("cruiseHubEndPlace"));

    const QString description = m_cruise.description.trimmed();
    if (!description.isEmpty()) {
        auto *label = new ElidedLabel();
        label->setMaxLines(6);
        label->setFullText(description);
        label->setStyleSheet(labelCss(text, body, 400));
        iconRow(materialIconPixmap(u"notes", text, 18), label, QStringLiteral("cruiseHubDescription"));
    }

    // Trip statistics as the backend delivers them.
    auto *stats = new QHBoxLayout();
    stats->setSpacing(4);
    const auto stat = [&](QPixmap icon, const QString &value, const QString &objectName) {
        stats->addWidget(iconLabel(icon));
        auto *label = new QLabel(value);
        label->setObjectName(objectName);
        label->setStyleSheet(labelCss(text, body, 400));
        stats->addWidget(label);
        stats->addSpacing(12);
    };
    // The C locale keeps a decimal point and leaves out group separators whatever the app's
    // language: 1234.56 is shown as "1234.6 sm".
    const QLocale c = QLocale::c();
    // A total of zero means there is nothing to show yet, so the entry is left out; the same goes
    // for speed and engine hours. The crew count below has no such condition and keeps the row
    // from being empty.
    if (m_cruise.totalDistance > 0) {
        stat(mdiPixmap(u"mapMarkerDistance", text, kStatIconSize),
             c.toString(m_cruise.totalDistance, 'f', 1) + QStringLiteral(" sm"),
             QStringLiteral("cruiseHubDistance"));
    }
    if (m_cruise.avgSpeed > 0) {
        stat(mdiPixmap(u"speedometer", text, kStatIconSize),
             c.toString(m_cruise.avgSpeed, 'f', 1) + QStringLiteral(" kn"),
             QStringLiteral("cruiseHubSpeed"));
    }
    if (m_cruise.totalEngineHours > 0) {
        stat(mdiPixmap(u"engine", text, kStatIconSize),
             formatDecimalHours(m_cruise.totalEngineHours) + QStringLiteral(" h"),
             QStringLiteral("cruiseHubEngineHours"));
    }
    stat(materialIconPixmap(u"group", text, kStatIconSize),
         QString::number(m_cruise.crew.size()),
         QStringLiteral("cruiseHubCrewCount"));
    stats->addStretch(1);
    // Under the picture and the texts, across the whole card, so that narrow windows keep it in view.
    cardColumn->addLayout(stats);
    column->addWidget(card);
}

// Adds the tiles in the order in which they appear: first those for everyone on board, then,
// behind the check for skipper rights, the skipper's area. The conditions are evaluated at build
// time, so a change in them becomes visible with the next rebuild().
void CruisesHubScreen::buildTiles(QVBoxLayout *column)
{
    const AppState &state = AppState::instance();
    const AppTexts &texts = state.texts;
    const CruiseHubJoins &joins = cruiseHubJoins();
    const bool online = !state.offlineMode;
    // The cruise counts as over 24 hours after its end: one that ends at 18:00 still offers
    // planning and navigation until 18:00 on the following day.
    const bool over = QDateTime::currentDateTime() >= m_cruise.cruisesEndDateTime.addSecs(24 * 3600);
    const QString me = state.user.id;
    // Without the check for an empty id, a session without a user would match a crew entry that
    // has no user id, and the packing list would be offered.
    const bool crewMember =
        !me.isEmpty() && std::any_of(m_cruise.crew.cbegin(), m_cruise.crew.cend(), [&me](const CrewData &member) {
            return member.userId == me;
        });
    const QString cruiseId = m_cruise.id;
    const bool unreadChat =
        std::any_of(unreadConversations().cbegin(), unreadConversations().cend(), [&cruiseId](const QString &id) {
            // A conversation belongs to the cruise when its id contains the cruise's id. Every
            // string contains the empty string, so a cruise without an id must be ruled out first
            // or any unread conversation would light the dot.
            return !cruiseId.isEmpty() && id.contains(cruiseId);
        });

    const auto sectionTitle = [column](const QString &title, const QString &objectName) {
        auto *label = new QLabel(title);
        label->setObjectName(objectName);
        const TextStyle style = textStyleLarge();
        label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
        column->addWidget(label);
    };
    const auto addTile = [this, column](InputIcon icon,
                                        const QString &title,
                                        std::function<QCoro::Task<>()> onTap,
                                        QWidget *trailing = nullptr,
                                        std::optional<QString> subtitle = std::nullopt) {
        HubTileOptions options;
        options.icon = std::move(icon);
        options.title = title;
        options.onTap = std::move(onTap);
        options.background = cardColor();
        options.foreground = cardTextColor();
        options.trailing = trailing;
        options.subtitle = std::move(subtitle);
        auto *tile = new HubTile(options);
        tile->setObjectName(QStringLiteral("hubTile"));
        tile->setAccessibleName(title);
        column->addWidget(tile);
    };
    const auto material = [](const char *name) {
        return InputIcon{QString::fromLatin1(name), InputIcon::Font::material};
    };
    const auto mdi = [](const char *name) {
        return InputIcon{QString::fromLatin1(name), InputIcon::Font::mdi};
    };
    // A tile that opens a joined screen, and what happens when it closes.
    const auto joined = [this, &addTile](const CruiseHubJoins::OpenScreen &open,
                                         InputIcon icon,
                                         const QString &title,
                                         bool callOnChanged,
                                         bool redraw,
                                         QWidget *trailing = nullptr) {
        // A join that was not set is an empty std::function, and calling it would throw. Its tile
        // is left out, so a tap cannot reach it.
        if (!open) {
            return;
        }
        // The tap runs long after buildTiles has returned, so the handler holds its own copy of
        // open. addTile may be captured by reference because it is used just while the tiles are
        // being built.
        addTile(
            std::move(icon),
            title,
            [this, open, callOnChanged, redraw]() -> QCoro::Task<> {
                co_await runScreen(open, callOnChanged, redraw);
            },
            trailing);
    };

    sectionTitle(texts.onBoard, QStringLiteral("onBoardTitle"));
    joined(joins.openPictures, material("photo_library"), texts.pictures, false, false);
    joined(joins.openCruiseMap, material("map"), texts.cruiseMap, false, false);
    if (joins.openShipsCash) {
        addTile(mdi("cash"), texts.shipsCash, [this]() -> QCoro::Task<> {
            co_await openShipsCash();
        });
    }
    joined(joins.openShoppingLists, material("list"), texts.shoppinglist, false, false);
    joined(joins.openRecipes, material("restaurant"), texts.recipe, false, false);
    if (joins.openChatOverview) {
        QWidget *dot = nullptr;
        if (unreadChat) {
            auto *red = new QLabel();
            red->setObjectName(QStringLiteral("unreadChatDot"));
            red->setFixedSize(14, 14);
            red->setStyleSheet(QStringLiteral("QLabel { background: #E53935; border-radius: 7px; }"));
            dot = red;
        }
        // The hub is redrawn when the chat closes, so that the dot goes once the conversations
        // have been read. The change callback is not needed for that and stays off.
        joined(joins.openChatOverview, material("forum"), texts.chat, false, true, dot);
    }
    joined(joins.openSeamarkCatalog, mdi("lighthouse"), texts.seamarksAndSignals, false, false);
    if (crewMember) {
        joined(joins.openPackingList, mdi("bagPersonal"), texts.packingList, true, false);
    }
    joined(joins.openTripDiary, mdi("bookOpenOutline"), texts.tripDiary, false, false);
    if (joins.buildMileageCertificate) {
        addTile(mdi("certificateOutline"), texts.mileageCertificate, [this]() -> QCoro::Task<> {
            co_await openMileageCertificate();
        });
    }
    if (m_cruise.ship) {
        const ShipData &ship = *m_cruise.ship;
        QString subtitle = ship.name;
        // A ship named "Luna" with the model "X 40" gives "Luna · X 40"; without a model just the
        // name is shown.
        if (!ship.modelName.isEmpty()) {
            subtitle += QStringLiteral(" · ") + ship.modelName;
        }
        QWidget *pdf = nullptr;
        if (!ship.pathPDF.isEmpty()) {
            auto *icon = iconLabel(mdiPixmap(u"filePdfBox", cardTextColor(), 22));
            icon->setObjectName(QStringLiteral("shipPdfIcon"));
            pdf = icon;
        }
        // The tile is there for a cruise with a ship even when the ship has no PDF. It then lacks
        // the icon, and openShipPdf returns without doing anything.
        addTile(
            material("sailing"),
            texts.shipCruise,
            [this]() -> QCoro::Task<> {
                co_await openShipPdf();
            },
            pdf,
            subtitle);
    }
    if (!m_cruise.documentPath.isEmpty()) {
        addTile(material("description"), texts.documents, [this]() -> QCoro::Task<> {
            co_await openDocuments();
        });
    }

    // Everything added below this point belongs to skippers. A tile for the whole crew must be
    // added above it.
    if (!m_cruise.hasSkipperRights) {
        return;
    }
    column->addSpacing(8);
    sectionTitle(texts.skipperArea, QStringLiteral("skipperTitle"));
    // Planning needs a connection as well as a cruise that is not over; navigation just below
    // needs only the latter and so stays available offline.
    if (online && !over) {
        joined(joins.openPlanning, mdi("mapClock"), texts.planning, false, false);
    }
    if (!over) {
        joined(joins.openNavigation, mdi("navigation"), texts.navigationGeneral, false, false);
    }
    if (joins.openLogbook) {
        // The last argument has the trip statistics loaded again after the logbook closes, since
        // distance, speed and engine hours come from the backend. Redraw can be false because the
        // change callback, which is on, already leads to a rebuild in runScreen.
        addTile(material("menu_book"), texts.logbook, [this, open = joins.openLogbook]() -> QCoro::Task<> {
            co_await runScreen(open, true, false, true);
        });
    }
    joined(joins.openSkipperShipsCash, mdi("cash"), texts.manageShipSCash, true, false);
    if (joins.openProvisioning) {
        // A change on the provisioning page rebuilds the hub behind it as well, from the cruise as the page
        // left it in the global list.
        addTile(
            material("restaurant_menu"), texts.provisioning, [this, open = joins.openProvisioning]() -> QCoro::Task<> {
                // The page calls its callback while it still lies on top of the hub, so this
                // rebuild does not ask shown(). The hub is held weakly, as the callback may
                // outlive it; the caller's onChanged runs in either case, and before the hub
                // fetches its copy.
                QPointer<CruisesHubScreen> hub(this);
                const auto withHubRebuild =
                    [open, hub](QWidget *context, CruisesData cruise, std::function<void()> onChanged) {
                        return open(context, std::move(cruise), [hub, onChanged] {
                            if (onChanged) {
                                onChanged();
                            }
                            if (hub) {
                                hub->takeCruiseFromList();
                                hub->rebuild();
                            }
                        });
                    };
                co_await runScreen(withHubRebuild, true, false);
            });
    }
    addTile(material("directions_boat"), texts.cruiseData, [this]() -> QCoro::Task<> {
        co_await openCruiseData();
    });
    joined(joins.openSkipperPackingList, mdi("bagPersonal"), texts.managePackingList, true, false);

    QPointer<CruisesHubScreen> self(this);
    MenuDropdown *language = crewListLanguageDropdown(m_cruise.crewListLanguage, [self](AppLanguages chosen) {
        if (!self) {
            return;
        }
        // The coroutine takes the hub and the code as parameters and captures nothing. Parameters
        // are kept in the coroutine frame, whereas the captures of this temporary lambda would be
        // gone after the first suspension.
        startDetached([](QPointer<CruisesHubScreen> hub, QString code) -> QCoro::Task<> {
            if (!hub) {
                co_return;
            }
            CruisesData &cruise = hub->m_cruise;
            auto store = CruisesData::setCrewListLanguage(QPointer<QWidget>(hub.data()), cruise, code);
            co_await std::move(store);
        }(self, appLanguageCode(chosen)));
    });
    language->setObjectName(QStringLiteral("crewListLanguage"));
    language->setFixedWidth(140);
    addTile(
        material("supervised_user_circle"),
        texts.crewlist,
        [this]() -> QCoro::Task<> {
            co_await openCrewList();
        },
        language);

    // Entries of this cruise that were saved offline wait in the local cache until they are sent.
    if (logbookEntriesWaiting(m_cruise.id)) {
        // The cache is asked again at each rebuild, so after openLogbookSync has redrawn the page
        // the tile is missing once nothing waits any more.
        addTile(material("sync"), texts.logbookSync, [this]() -> QCoro::Task<> {
            co_await openLogbookSync();
        });
    }
    // Both joins must be set: one opens the screen, the other says whether routes of this cruise
    // are waiting. Without the second the tile stays away.
    if (joins.openRoutesSync && joins.routesWaitingForSync && joins.routesWaitingForSync(m_cruise.id)) {
        joined(joins.openRoutesSync, material("sync_alt"), texts.routesSync, true, false);
    }
}

QList<HubTile *> CruisesHubScreen::tiles() const
{
    QList<HubTile *> shown;
    for (HubTile *tile : m_body->findChildren<HubTile *>()) {
        // findChildren searches the whole tree below m_body, so the parent check keeps just the
        // tiles that stand in the hub's own column. Tiles from before the last rebuild may still
        // exist and are skipped by their property.
        if (!tile->property("retired").toBool() && tile->parentWidget() == m_body) {
            shown.append(tile);
        }
    }
    return shown;
}

// Finds a tile by its full title in the current language, not by the shortened text on display.
// With two equal titles the first one found is returned, and a title that is not there gives
// nullptr.
HubTile *CruisesHubScreen::tile(const QString &title) const
{
    for (HubTile *candidate : tiles()) {
        if (candidate->titleLabel()->fullText() == title) {
            return candidate;
        }
    }
    return nullptr;
}

void CruisesHubScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        rebuild();
    }
}

void CruisesHubScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRebuilds(this, m_rebuildConnected, [this] {
        // rebuild() changes no more than the title in the app bar, so the bar has to be restyled
        // separately when the look changes.
        m_appBar->restyle();
        rebuild();
    });
}

bool CruisesHubScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        // A watched object without the property yields an empty string, and its event goes on to
        // the base class. For a place link the release is consumed here and does not reach the
        // label.
        const QString link = watched->property("placeLink").toString();
        if (!link.isEmpty()) {
            openExternalLink(link);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Replaces the whole copy with the listed one, so a change that was made in m_cruise alone is lost
// here. For that reason renewed statistics and new crew members are written to the other copies as
// well. If the cruise is not in the list, for example after it was deleted, the copy stays as it
// is.
void CruisesHubScreen::takeCruiseFromList()
{
    for (const CruisesData &listed : std::as_const(globalCruiseList())) {
        if (listed.id == m_cruise.id) {
            m_cruise = listed;
            return;
        }
    }
}

QCoro::Task<> CruisesHubScreen::renewTripStatistics()
{
    QPointer<CruisesHubScreen> self(this);
    if (AppState::instance().offlineMode) {
        co_return;
    }
    // The id is copied before the wait, because m_cruise must not be read afterwards until the
    // screen is known to exist.
    const QString cruiseId = m_cruise.id;
    auto load = DatabaseBackendSupabase::instance().cruisesDataLoadTripStatistics(cruiseId);
    const std::optional<CruiseTripStatistics> statistics = co_await std::move(load);
    // Without an answer the old figures stay; they are not reset to zero, which would make them
    // vanish from the header.
    if (!statistics) {
        co_return;
    }
    const auto take = [&statistics](CruisesData &cruise) {
        cruise.totalDistance = statistics->totalDistance;
        cruise.avgSpeed = statistics->avgSpeed;
        cruise.totalEngineHours = statistics->totalEngineHours;
    };
    // The copies are brought up to date even when the hub was closed during the load, so a hub
    // opened later starts with the new figures.
    forEachCopyOf(cruiseId, take);
    if (self && self->m_cruise.id == cruiseId) {
        take(self->m_cruise);
    }
}

// Opens a screen with the hub's cruise and callback, waits until its task ends, and then brings
// the hub up to date. The order is fixed: statistics first, then the listed cruise, then the
// callback, and the redraw last, so that the callback and the redraw find the new values.
QCoro::Task<>
CruisesHubScreen::runScreen(std::function<QCoro::Task<>(QWidget *, CruisesData, std::function<void()>)> open,
                            bool callOnChanged,
                            bool redraw,
                            bool renewStatistics)
{
    QPointer<CruisesHubScreen> self(this);
    // open is a parameter by value, so the callable lives in this frame until the screen has
    // finished. The copy held by the tile can disappear earlier, when a rebuild deletes that tile.
    auto screen = open(this, m_cruise, m_onChanged);
    co_await std::move(screen);
    if (!self) {
        co_return;
    }
    // Must come before takeCruiseFromList: the new figures are put into the listed copies, and the
    // fetch below would otherwise bring back the old ones.
    if (renewStatistics) {
        co_await renewTripStatistics();
        if (!self) {
            co_return;
        }
    }
    takeCruiseFromList();
    if (callOnChanged && m_onChanged) {
        m_onChanged();
    }
    // callOnChanged implies a redraw, so the redraw flag matters only for screens that skip the
    // callback, such as the chat. A hidden or closed hub is not rebuilt.
    if ((redraw || callOnChanged) && shown()) {
        rebuild();
    }
}

QCoro::Task<> CruisesHubScreen::openShipsCash()
{
    QPointer<CruisesHubScreen> self(this);
    // The cash is read again before its screen opens, so that the screen does not start from the
    // amounts the hub was opened with.
    auto load = ShipsCashData::shipsCashLoadWithId(QPointer<QWidget>(this), m_cruise.shipsCash.id);
    const std::optional<ShipsCashData> cash = co_await std::move(load);
    if (!self || !shown()) {
        co_return;
    }
    // Only the cruise's own cash is kept; a read that failed answers nothing.
    if (cash && !cash->id.isEmpty() && cash->id == m_cruise.shipsCash.id) {
        // The id is compared after the wait because m_cruise may have been replaced in the
        // meantime. When the check fails, the screen opens with the cash the hub already has.
        m_cruise.shipsCash = *cash;
    }
    // The join is called without a test, since buildTiles adds the tile that leads here just when
    // it is set.
    auto screen = cruiseHubJoins().openShipsCash(this, m_cruise, m_onChanged);
    co_await std::move(screen);
    if (self && shown()) {
        takeCruiseFromList();
        rebuild();
    }
}

QCoro::Task<> CruisesHubScreen::openMileageCertificate()
{
    QPointer<CruisesHubScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    try {
        // The creator signs; a cruise without one (or whose creator has no record) gives an unsigned
        // certificate, but a record that could not be read must not pass for that.
        UserData creator = UserData::empty();
        for (const CrewData &member : std::as_const(m_cruise.crew)) {
            if (member.creator) {
                const DataAccessCall call{QPointer<QWidget>(this), true};
                auto load = DatabaseBackendSupabase::instance().userDataLoadWithIdStrict(call, member.userId);
                const std::optional<std::optional<UserData>> loaded = co_await std::move(load);
                // The two levels of optional keep two cases apart. An empty outer one means the
                // read failed, and the certificate is refused; an empty inner one means the
                // creator has no record, and the empty user leads to an unsigned certificate.
                if (!loaded) {
                    throw AppError(QStringLiteral("the record of the cruise's creator could not be read"));
                }
                creator = loaded->value_or(UserData::empty());
                break;
            }
        }
        if (!self || !shown()) {
            co_return;
        }
        // The loader covers the time in which the PDF is built. It is shown after the creator has
        // been read, and only if the screen is still on display, so leaving early does not bring
        // it up.
        SafeLoaderOverlay::forContext(this).show();
        auto build = cruiseHubJoins().buildMileageCertificate(m_cruise, AppState::instance().user, creator);
        const QByteArray bytes = co_await std::move(build);
        if (self) {
            SafeLoaderOverlay::forContext(this).hide();
        }
        auto open = PdfOpener::openBytes(bytes, QStringLiteral("Meilenbestaetigung.pdf"));
        co_await std::move(open);
        co_return;
    } catch (...) {
        hubLog().error(QStringLiteral("CruisesHubScreen - mileage certificate: ")
                       + errorText(std::current_exception()));
    }
    // Reached only after an exception, because the try block ends in co_return. The dialog has to
    // be awaited here, since C++ does not allow co_await inside a catch handler.
    if (!self) {
        co_return;
    }
    // The build may have thrown between show and hide, and the loader would then keep covering the
    // hub. It is removed even when the dialog is skipped because the hub is not on display.
    SafeLoaderOverlay::forContext(this).hide();
    if (shown()) {
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

QCoro::Task<> CruisesHubScreen::openShipPdf()
{
    if (!m_cruise.ship) {
        co_return;
    }
    // The path is copied because the screen may be destroyed during the download. After the wait
    // only the locals path and bytes are used, so no check of the screen is needed, and the file
    // opens even if the user has left the hub.
    const QString path = m_cruise.ship->pathPDF;
    if (path.isEmpty()) {
        // A ship without a PDF has nothing to open.
        co_return;
    }
    const DataAccessCall call{QPointer<QWidget>(this), true};
    auto load = DatabaseBackendSupabase::instance().documentLoadStorage(call, path, QStringLiteral("shipDataPDF"));
    const QByteArray bytes = co_await std::move(load);
    co_await openLoaded(bytes, path);
}

QCoro::Task<> CruisesHubScreen::openDocument(int index)
{
    // The index was chosen in a dialog, and the cruise may have been replaced by one with fewer
    // documents while that was open.
    if (index < 0 || index >= m_cruise.documentPath.size()) {
        co_return;
    }
    const QString path = m_cruise.documentPath.at(index);
    const DataAccessCall call{QPointer<QWidget>(this), true};
    auto load =
        DatabaseBackendSupabase::instance().documentLoadStorage(call, path, QStringLiteral("cruisesDataDocuments"));
    const QByteArray bytes = co_await std::move(load);
    co_await openLoaded(bytes, path);
}

QCoro::Task<> CruisesHubScreen::openDocuments()
{
    QPointer<CruisesHubScreen> self(this);
    // The documents as a list in the shared dialog frame; a tap on a row closes it and opens the document.
    auto *list = new QWidget();
    list->setObjectName(QStringLiteral("documentsSheet"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    AppDialog *dialog = buildContentDialog(this, list);
    dialog->setObjectName(QStringLiteral("documentsDialog"));
    for (int i = 0; i < m_cruise.documentPath.size(); ++i) {
        // The list of names may be shorter than the list of paths. With three paths and two names
        // the third row shows the last part of its path, so each document still gets a row with a
        // label.
        const QString name = i < m_cruise.documentName.size() ? lastPathSegment(m_cruise.documentName.at(i))
                                                              : lastPathSegment(m_cruise.documentPath.at(i));
        auto *row = new QToolButton();
        row->setObjectName(QStringLiteral("documentRow"));
        row->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        row->setIcon(materialIcon(u"description", cardTextColor(), 22));
        row->setIconSize(QSize(22, 22));
        row->setText(name);
        row->setAutoRaise(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        row->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 8px; color: %1; font-size: %2px; "
                                          "border: none; border-radius: 6px; }"
                                          "QToolButton:hover, QToolButton:focus { background: %3; }")
                               .arg(cardTextColor().name())
                               .arg(qRound(13 * fontScale()))
                               .arg(cssRgba(withAlpha(cardTextColor(), 30))));
        // The row number is captured by value and becomes the result of the dialog, which the
        // co_await below receives. With the dialog as the context the connection ends together
        // with it.
        QObject::connect(row, &QToolButton::clicked, dialog, [dialog, i] {
            dialog->closeWith(i);
        });
        rows->addWidget(row);
    }
    rows->addStretch(1);
    const QVariant chosen = co_await openDialog(dialog);
    // Closing the dialog without a choice gives an invalid QVariant. It has to be caught here,
    // because toInt() would turn it into 0 and open the first document; a tap on the first row
    // gives a valid 0.
    if (!self || !chosen.isValid()) {
        co_return;
    }
    co_await openDocument(chosen.toInt());
}

QCoro::Task<> CruisesHubScreen::openCrewList()
{
    QPointer<CruisesHubScreen> self(this);
    try {
        // The input gets its own copies of the crew and the cruise, so a member who joins while
        // the PDF is being built changes the hub but not this document.
        CrewListPdf input;
        input.crew = m_cruise.crew;
        input.crewListLanguage = m_cruise.crewListLanguage;
        input.cruise = m_cruise;
        auto build = CrewListPdf::build(input);
        const QByteArray bytes = co_await std::move(build);
        auto open = PdfOpener::openBytes(bytes, QStringLiteral("Crewliste.pdf"));
        co_await std::move(open);
        co_return;
    } catch (...) {
        hubLog().error(QStringLiteral("CruisesHubScreen - crew list: ") + errorText(std::current_exception()));
    }
    // The success path has already left through co_return, so this is the failure case. The log
    // entry is written in the handler in any event; the dialog needs a hub that is still on
    // display.
    if (self && shown()) {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
    }
}

QCoro::Task<> CruisesHubScreen::openCruiseData()
{
    QPointer<CruisesHubScreen> self(this);
    auto editor = cruiseScreenJoins().openCruiseEditor(this, m_cruise, m_onChanged);
    co_await std::move(editor);
    if (!self) {
        co_return;
    }
    // The callback runs before the check for visibility, so the list behind learns of the edit
    // even when the hub itself is not on display.
    if (m_onChanged) {
        m_onChanged();
    }
    if (!shown()) {
        co_return;
    }
    // Must be asked before takeCruiseFromList, which silently keeps the old copy when the cruise
    // is not found. The hub would then go on showing a deleted cruise.
    if (!cruiseListContains(m_cruise.id)) {
        // The cruise was deleted in the editor.
        closeHub();
        co_return;
    }
    takeCruiseFromList();
    rebuild();
}

QCoro::Task<> CruisesHubScreen::openLogbookSync()
{
    QPointer<CruisesHubScreen> self(this);
    auto push = pushPage(this, new LoaderOverlayHost(new LogbookSynchronizationScreen(m_cruise)));
    co_await std::move(push);
    if (!self) {
        co_return;
    }
    // Entries that have just been sent can change the totals the backend delivers. The new figures
    // are written straight into m_cruise, so the cruise is not fetched from the list before the
    // rebuild.
    co_await renewTripStatistics();
    if (!self) {
        co_return;
    }
    if (m_onChanged) {
        m_onChanged();
    }
    if (shown()) {
        rebuild();
    }
}

QCoro::Task<> CruisesHubScreen::loadRoutesAfterFirstFrame()
{
    QPointer<CruisesHubScreen> self(this);
    if (m_routesLoadStarted || !shown()) {
        co_return;
    }
    // Set before the first wait, so a second call that arrives during the load returns at once. An
    // attempt that ended because the hub was not shown does not count as started.
    m_routesLoadStarted = true;
    SafeLoaderOverlay::forContext(this).show();
    auto load = CruisesData::ensureRoutesLoaded(m_cruise);
    const CruisesData loaded = co_await std::move(load);
    if (!self) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    // Just the routes are taken over from the loaded copy. Other fields of m_cruise, the crew for
    // instance, may have changed during the load, and assigning the whole cruise would undo that.
    m_cruise.polylineRoutes = loaded.polylineRoutes;
    if (shown()) {
        rebuild();
    }
}

QCoro::Task<> CruisesHubScreen::refreshCrew()
{
    QPointer<CruisesHubScreen> self(this);
    const QString cruiseId = m_cruise.id;
    auto load = storedCrewLoad(cruiseId);
    const std::optional<QList<CrewData>> stored = co_await std::move(load);
    // Asks for m_closed and not for shown(): a hub covered by another page still takes in the new
    // crew members and only skips the redraw further down. A failed load leaves the crew
    // untouched.
    if (!self || m_closed || !stored) {
        co_return;
    }
    const QList<CrewData> joined = membersJoinedMeanwhile(m_cruise.crew, *stored);
    if (joined.isEmpty()) {
        co_return;
    }
    // The newcomers are appended and the present entries are not replaced, so changes made to them
    // in this copy are kept.
    m_cruise.crew.append(joined);
    // Screens opened later from the list, the editor among them, start from the crew as it is stored.
    forEachCopyOf(cruiseId, [&stored](CruisesData &copy) {
        // The difference is worked out anew for each copy, because a copy may already hold some of
        // the members this hub lacked. Appending the hub's own result could enter them twice.
        copy.crew.append(membersJoinedMeanwhile(copy.crew, *stored));
    });
    // Sent after the copies have been changed, so that listeners who read the list now find the
    // new crew in it.
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    if (shown()) {
        rebuild();
    }
}

void CruisesHubScreen::closeHub()
{
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so shown() is false from here on and coroutines that resume
    // later neither rebuild the hub nor open a dialog over it. A second call returns above and
    // does not remove the page again.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this));
    }
}

// The cruise and the callback are moved into the screen, which keeps its own copies, so the
// caller's objects need not outlive this call. The task ends when the one from pushPage does.
QCoro::Task<> openCruiseHub(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    auto *page = new LoaderOverlayHost(new CruisesHubScreen(std::move(cruise), std::move(onChanged)));
    page->setObjectName(QStringLiteral("cruisesHubPage"));
    co_await pushPage(context, page);
}

} // namespace velmar
