/*
 * Shows a cruise's crew as rows of controls, with the pending invitations below, and reports each
 * edit through the callbacks in m_actions. show() stores its arguments, retires the old widgets
 * and builds all rows anew; a language change runs it again with the stored lists. Callbacks for
 * members carry the index in the list last shown, so the owner has to call show() after changing
 * its crew, or the indices name the wrong members. Replaced widgets live on until the event loop
 * deletes them, which is why the row lookups skip those marked "retired".
 */
#include "cruises/crew_section.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/menu_dropdown.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// Every member row has a layout and a scroll area of its own, so only fixed widths keep the
// controls of different rows in line.
constexpr int kRoleWidth = 180;
constexpr int kNameWidth = 240;
// Also the size of the face icon and of the blank that stand in for missing buttons, so that the
// columns keep their places.
constexpr int kButtonSide = 48;

// The order of the entries in the role drop-down. A role left out here could not be chosen. The
// list is built once and holds no labels, so it does not depend on the language.
const QList<CruisesBoardRole> &rolesInOrder()
{
    static const QList<CruisesBoardRole> roles{CruisesBoardRole::unknown,
                                               CruisesBoardRole::skipper,
                                               CruisesBoardRole::helmsman,
                                               CruisesBoardRole::bowman,
                                               CruisesBoardRole::guest,
                                               CruisesBoardRole::boatswain,
                                               CruisesBoardRole::trainee,
                                               CruisesBoardRole::cruisesCreator};
    return roles;
}

// The button has no parent until a layout takes it. It shows no text, so the tool tip doubles as
// its accessible name.
QToolButton *iconButton(const QString &objectName, const QIcon &icon, const QString &toolTip)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setIcon(icon);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    return button;
}

// A row that scrolls sideways when the section is narrower than it, with a slim bar that takes room only
// while it is needed.
QWidget *sideways(QWidget *content, const QString &objectName)
{
    auto *scroll = new QScrollArea();
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the row widen to the viewport, so its trailing stretch takes the spare room; below the
    // row's minimum width the bar appears instead.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    const QColor handle = withAlpha(themeTextColor(), 90);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; }"
                       "QScrollBar:horizontal { height: 6px; background: transparent; margin: 0 2px; }"
                       "QScrollBar::handle:horizontal { background: %1; border-radius: 3px; min-width: 32px; }"
                       "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
                       "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: none; }")
            .arg(cssRgba(handle)));
    // The scroll area takes ownership of the row here and switches the row's background filling
    // on, so the reset below has to come after this call.
    scroll->setWidget(content);
    // The scroll area paints its content's background; the rows stay on the card's own colour.
    content->setAutoFillBackground(false);
    // The row must be complete by now, as its size hint is read only once. The extra 8 pixels hold
    // the 6 pixel bar: a row of 48 pixel buttons with 2 pixel margins above and below is 52 high
    // and gets 60.
    scroll->setFixedHeight(content->sizeHint().height() + 8);
    return scroll;
}

} // namespace

// Reads the texts at the time of the call, so the label follows the language of the user
// interface, unlike CrewListPdfTexts::roleLabel, which uses the crew-list language.
QString crewRoleLabel(CruisesBoardRole role)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (role) {
    case CruisesBoardRole::unknown:
        return texts.unknownCruise;
    case CruisesBoardRole::skipper:
        return texts.roleSkipper;
    case CruisesBoardRole::helmsman:
        return texts.helsman;
    case CruisesBoardRole::bowman:
        return texts.bowman;
    case CruisesBoardRole::guest:
        return texts.guest;
    case CruisesBoardRole::boatswain:
        return texts.boatswain;
    case CruisesBoardRole::trainee:
        return texts.trainee;
    case CruisesBoardRole::cruisesCreator:
        return texts.creator;
    }
    // Reached only by a value that matches no enumerator, which a cast from an integer can
    // produce.
    return texts.unknownCruise;
}

// Creating the layout with this widget as its parent installs it as the section's layout. The
// section has no rows until show() is called.
CrewSection::CrewSection(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("crewSection"));
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
}

// Finds the row by its "crewIndex" property. The search goes through all descendants, because a
// row sits inside a scroll area and is no direct child. Right after a rebuild the old row with the
// same index may still exist, hence the test for "retired". Gives nullptr when no current row has
// the index.
QWidget *CrewSection::memberRow(int index) const
{
    const QList<QWidget *> rows = findChildren<QWidget *>(QStringLiteral("crewMemberRow"));
    for (QWidget *row : rows) {
        if (row->property("crewIndex").toInt() == index && !row->property("retired").toBool()) {
            return row;
        }
    }
    return nullptr;
}

QList<QWidget *> CrewSection::invitationRows() const
{
    QList<QWidget *> rows;
    for (QWidget *row : findChildren<QWidget *>(QStringLiteral("crewInvitationRow"))) {
        if (!row->property("retired").toBool()) {
            rows << row;
        }
    }
    return rows;
}

// Labels are set when the rows are built, so new texts need a full rebuild; the app state must
// hold them before this event arrives. show() gets the members themselves here, which makes its
// first three assignments self-assignments.
void CrewSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        show(m_crew, m_invitations, m_currentUserId);
    }
}

void CrewSection::show(const QList<CrewData> &crew,
                       const QList<CrewInvitation> &invitations,
                       const QString &currentUserId)
{
    // Kept so that changeEvent can rebuild the rows without the owner.
    m_crew = crew;
    m_invitations = invitations;
    m_currentUserId = currentUserId;
    // takeAt hands over the layout item but not its widget, so the two are released separately.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->setProperty("retired", true);
            // The named rows lie inside the scroll areas, so marking only the outer widget would
            // not reach them and memberRow could return an old one.
            for (QWidget *child : widget->findChildren<QWidget *>()) {
                child->setProperty("retired", true);
            }
            widget->hide();
            // show() may run from the click handler of one of these buttons; deleting it at once
            // would destroy the sender while its signal is still being delivered. Hiding it first
            // takes it off the screen meanwhile.
            widget->deleteLater();
        }
        delete item;
    }
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Rounded to whole pixels: a font scale of 1.25 gives 17.5 and thus 18 pixels.
    const QString textCss =
        QStringLiteral("color: %1; font-size: %2px;").arg(text.name()).arg(qRound(14 * fontScale()));
    // Decides only whether the co-skipper stars can be clicked. Without a current user id it is
    // false, even if a member has an empty id too.
    const bool currentIsCreator = std::any_of(crew.cbegin(), crew.cend(), [&currentUserId](const CrewData &member) {
        return member.creator && !currentUserId.isEmpty() && member.userId == currentUserId;
    });

    // Header: the add button and the title.
    auto *header = new QWidget();
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    QToolButton *add =
        iconButton(QStringLiteral("addCrewMemberButton"), materialIcon(u"person_add", text, 24), texts.crewCruise);
    add->setVisible(static_cast<bool>(m_actions.add));
    connect(add, &QToolButton::clicked, this, [this] {
        if (m_actions.add) {
            m_actions.add();
        }
    });
    headerRow->addWidget(add);
    auto *title = new QLabel(texts.crewCruise);
    title->setStyleSheet(QStringLiteral("QLabel { %1 font-weight: 700; }").arg(textCss));
    headerRow->addWidget(title, 1);
    m_rows->addWidget(header);

    for (int i = 0; i < crew.size(); ++i) {
        const CrewData &member = crew.at(i);
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("crewMemberRow"));
        // The position in `crew` is what memberRow looks for and what the lambdas below pass to
        // the callbacks.
        row->setProperty("crewIndex", i);
        if (member.creator) {
            row->setAttribute(Qt::WA_StyledBackground);
            // The selector names the row itself, so the darker background and the round corners do
            // not spread to the controls inside it.
            row->setStyleSheet(QStringLiteral("QWidget#crewMemberRow { background: %1; border-radius: 10px; }")
                                   .arg(darkenColor(themeSurfaceColor(), 0.1).name()));
        }
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        line->setSpacing(6);
        const bool own = !currentUserId.isEmpty() && member.userId == currentUserId;
        // The user's own row and the creator's row get a face icon in place of the remove button,
        // so neither can be removed here. With an empty user id no row counts as the user's own.
        if (!own && !member.creator) {
            QToolButton *remove =
                iconButton(QStringLiteral("removeCrewMemberButton"),
                           materialIcon(u"remove_circle_outline", AppState::instance().colors.error, 24),
                           texts.removeCrewMember);
            connect(remove, &QToolButton::clicked, this, [this, i] {
                if (m_actions.remove) {
                    m_actions.remove(i);
                }
            });
            line->addWidget(remove);
        } else {
            auto *face = new QLabel();
            face->setObjectName(QStringLiteral("crewFaceIcon"));
            face->setPixmap(materialIconPixmap(u"face", text, 24));
            face->setFixedSize(kButtonSide, kButtonSide);
            face->setAlignment(Qt::AlignCenter);
            line->addWidget(face);
        }
        if (!member.creator) {
            QToolButton *star = iconButton(QStringLiteral("coSkipperButton"),
                                           member.coSkipper ? materialIcon(u"star", QColor(0xFFC107), 24)
                                                            : materialIcon(u"star_border", text, 24),
                                           texts.coSkipperSameRightsCruise);
            // Other users see who is co-skipper but cannot change it.
            star->setEnabled(currentIsCreator);
            star->setCheckable(true);
            star->setChecked(member.coSkipper);
            // The callback gets only the index, not the new state. The click flips the button's
            // checked state, but the icon stays as built until the next show().
            connect(star, &QToolButton::clicked, this, [this, i] {
                if (m_actions.toggleCoSkipper) {
                    m_actions.toggleCoSkipper(i);
                }
            });
            line->addWidget(star);
        } else {
            // The creator has no star; the blank keeps the role column in line with the other
            // rows.
            auto *gap = new QWidget();
            gap->setFixedSize(kButtonSide, kButtonSide);
            line->addWidget(gap);
        }
        auto *role = new MenuDropdown();
        role->setObjectName(QStringLiteral("crewRoleChoice"));
        QList<MenuDropdownItem> items;
        for (CruisesBoardRole choice : rolesInOrder()) {
            // The role travels through the drop-down as its integer value and is cast back in the
            // change handler below.
            items.append({QVariant::fromValue(static_cast<int>(choice)), crewRoleLabel(choice)});
        }
        role->setItems(items);
        role->setValue(QVariant::fromValue(static_cast<int>(member.role)));
        role->setDropdownWidth(kRoleWidth);
        // The row scrolls sideways in a narrow window: the role stays whole.
        role->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Installed after setValue, so selecting the stored role does not come back as an edit. An
        // invalid value is ignored.
        role->setOnChanged([this, i](const QVariant &value) {
            if (value.isValid() && m_actions.chooseRole) {
                m_actions.chooseRole(i, static_cast<CruisesBoardRole>(value.toInt()));
            }
        });
        line->addWidget(role);
        auto *name = new QLabel();
        name->setObjectName(QStringLiteral("crewMemberName"));
        // Names are entered by people; plain text shows any markup in them as typed.
        name->setTextFormat(Qt::PlainText);
        name->setFixedWidth(kNameWidth);
        name->setStyleSheet(
            QStringLiteral("QLabel { %1 font-weight: %2; }").arg(textCss).arg(member.creator ? 700 : 400));
        // Applies the style sheet now. Without it the font metrics below could still be those of
        // the default font, and the name would be cut at the wrong place.
        name->ensurePolished();
        name->setText(name->fontMetrics().elidedText(member.name, Qt::ElideRight, kNameWidth));
        name->setToolTip(member.name);
        line->addWidget(name);
        auto *exclude = new QCheckBox(texts.noShipCash);
        exclude->setObjectName(QStringLiteral("shipsCashExcludeBox"));
        exclude->setChecked(member.shipsCashExclude);
        exclude->setStyleSheet(QStringLiteral("QCheckBox { %1 }").arg(textCss));
        // Connected after setChecked, because toggled also fires for changes made by code and
        // would report the initial value as an edit.
        connect(exclude, &QCheckBox::toggled, this, [this, i](bool checked) {
            if (m_actions.setShipsCashExclude) {
                m_actions.setShipsCashExclude(i, checked);
            }
        });
        line->addWidget(exclude);
        line->addStretch(1);
        m_rows->addWidget(sideways(row, QStringLiteral("crewMemberScroll")));
    }

    // Without invitations the divider and the heading are left out as well.
    if (!invitations.isEmpty()) {
        auto *divider = new QFrame();
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(1);
        divider->setStyleSheet(
            QStringLiteral("QFrame { background: %1; border: none; }").arg(cssRgba(withAlpha(text, 60))));
        m_rows->addWidget(divider);
        auto *heading = new QLabel(texts.invitedNotRegisteredYet);
        heading->setStyleSheet(QStringLiteral("QLabel { %1 font-style: italic; }").arg(textCss));
        m_rows->addWidget(heading);
        for (const CrewInvitation &invitation : invitations) {
            auto *row = new QWidget();
            row->setObjectName(QStringLiteral("crewInvitationRow"));
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(4, 2, 4, 2);
            auto *clock = new QLabel();
            clock->setPixmap(materialIconPixmap(u"schedule", text, 22));
            line->addWidget(clock);
            auto *texts_ = new QVBoxLayout();
            const QString trimmedName = invitation.name.trimmed();
            // A name of blanks only counts as none: the e-mail address then becomes the title and
            // the subtitle is omitted, so the address does not appear twice.
            auto *titleLabel = new QLabel(trimmedName.isEmpty() ? invitation.email : trimmedName);
            titleLabel->setObjectName(QStringLiteral("invitationTitle"));
            titleLabel->setTextFormat(Qt::PlainText);
            titleLabel->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textCss));
            texts_->addWidget(titleLabel);
            if (!trimmedName.isEmpty()) {
                auto *subtitle = new QLabel(invitation.email);
                subtitle->setObjectName(QStringLiteral("invitationSubtitle"));
                subtitle->setTextFormat(Qt::PlainText);
                subtitle->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; }")
                                            .arg(cssRgba(withAlpha(text, 170)))
                                            .arg(qRound(12 * fontScale())));
                texts_->addWidget(subtitle);
            }
            line->addLayout(texts_, 1);
            QToolButton *withdraw = iconButton(QStringLiteral("withdrawInvitationButton"),
                                               materialIcon(u"cancel_schedule_send", text, 22),
                                               texts.cancel);
            // Captures a copy of the invitation instead of an index, so the callback receives the
            // one shown in this row, whatever happens to the list.
            connect(withdraw, &QToolButton::clicked, this, [this, invitation] {
                if (m_actions.withdraw) {
                    m_actions.withdraw(invitation);
                }
            });
            line->addWidget(withdraw);
            m_rows->addWidget(row);
        }
    }
}

} // namespace velmar
