/*
 * Builds the ship and document parts of a cruise form and the dialog for choosing a ship. The two
 * sections hold no business logic: a click calls the matching function of the Actions given at
 * construction, and the owner passes new data in through show(). show() also renews icons, colours
 * and texts, so a language change just calls it again with the data kept from the last time.
 * Documents and ships are identified by their index in the list last handed over, which is why
 * rows are rebuilt as a whole. The dialog keeps its own copy of the ships and answers with one of
 * them or nothing.
 */
#include "cruises/ship_document_sections.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

// The 24px corner radius in styleSectionButton is half of this; change both together or the
// buttons are no longer round.
constexpr int kSectionButtonSide = 48;
// The width before scaling; DocumentSection::show multiplies it by the interface scale.
constexpr int kDocumentNameWidth = 257;
constexpr int kShipChoiceCardRadius = 10;

// Returns the button without a parent; it gets one when its layout is placed in a widget.
QToolButton *sectionButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kSectionButtonSide, kSectionButtonSide);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Lets the button take the focus by Tab and by click, so it can be used from the keyboard.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// The look of the section buttons: round, with a tint under the pointer and with the keyboard focus.
void styleSectionButton(QToolButton *button, const QColor &text)
{
    // The focus rule stands after the hover rule and has equal weight, so a button with both shows
    // the focus look. The tints are the text colour at alpha 25 and 35 of 255, about 10 and 14
    // percent, and so suit light and dark themes alike.
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 24px; background: transparent; }"
                       "QToolButton:hover { background: %1; }"
                       "QToolButton:focus { background: %2; border: 2px solid %3; }")
            .arg(cssRgba(withAlpha(text, 25)), cssRgba(withAlpha(text, 35)), themeAccentColor().name()));
}

void describeSectionControl(QWidget *widget, const QString &text)
{
    // The buttons show an icon without text, so their meaning reaches the user through the tooltip
    // and a screen reader through the accessible name.
    widget->setToolTip(text);
    widget->setAccessibleName(text);
}

QString sectionTextCss(int size)
{
    // Ends with a semicolon so that callers can append further declarations. A size of 14 at a
    // font scale of 1.2 is 16.8 and becomes 17px.
    return QStringLiteral("color: %1; font-size: %2px;").arg(themeTextColor().name()).arg(qRound(size * fontScale()));
}

// The header of both sections: the buttons, then the title.
QHBoxLayout *sectionHeaderRow(const QList<QToolButton *> &buttons, QLabel *title)
{
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (QToolButton *button : buttons) {
        row->addWidget(button);
    }
    row->addSpacing(4);
    // The stretch gives the title the width that the buttons leave over.
    row->addWidget(title, 1);
    return row;
}

void styleSectionTitle(QLabel *title)
{
    title->setStyleSheet(QStringLiteral("QLabel { %1 font-weight: 700; }").arg(sectionTextCss(14)));
}

// One ship of the choice dialog: the name as title, the model and the year below; a click chooses it.
class ShipChoiceCard : public QAbstractButton
{
public:
    ShipChoiceCard(const ShipData &ship, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_title(ship.name)
    {
        setObjectName(QStringLiteral("shipChoiceCard"));
        // The year is held as a double; no decimals turns 2015.0 into "2015". A ship without a
        // year shows "0".
        const QString year = QString::number(ship.yearOfConstruction, 'f', 0);
        // The model "Sloop 40" of 2015 gives "Sloop 40 · 2015"; without a model the year stands
        // alone, with no separator.
        m_subtitle = ship.modelName.isEmpty() ? year : ship.modelName + QStringLiteral(" · ") + year;
        setText(m_title);
        setAccessibleName(m_title);
        setAccessibleDescription(m_subtitle);
        setToolTip(m_subtitle);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // The card takes the full width of the list but keeps the height from sizeHint.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    [[nodiscard]] QString subtitle() const { return m_subtitle; }

    [[nodiscard]] QSize sizeHint() const override
    {
        QFont small = font();
        small.setPixelSize(qRound(13 * fontScale()));
        // Two text lines plus 28 pixels, of which 16 are the insets of 8 above and below in
        // paintEvent. Lines of 18 and 16 pixels give a height of 62. The width is just a hint, as
        // the card expands.
        return QSize(200, QFontMetrics(titleFont()).height() + QFontMetrics(small).height() + 28);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = themeTextColor();
        // The margin of 2 pixels keeps the rounded, antialiased edge inside the widget.
        const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(Qt::NoPen);
        // The hover shade depends on underMouse(), so enterEvent and leaveEvent have to ask for a
        // repaint.
        painter.setBrush(underMouse() || isDown() ? darkenColor(themeSurfaceColor(), 0.06) : themeSurfaceColor());
        painter.drawRoundedRect(box, kShipChoiceCardRadius, kShipChoiceCardRadius);
        if (hasFocus()) {
            painter.setPen(QPen(themeAccentColor(), 2));
            painter.setBrush(Qt::NoBrush);
            // A pen of 2 pixels reaches 1 pixel to both sides of its path; moved in by 1, the ring
            // ends at the edge of the card.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), kShipChoiceCardRadius, kShipChoiceCardRadius);
        }
        const QRect inner = rect().adjusted(16, 8, -16, -8);
        painter.setPen(text);
        painter.setFont(titleFont());
        const QFontMetrics titleMetrics(titleFont());
        // The title gets the upper half of the inner box and the subtitle the lower half: a card
        // 62 pixels high has an inner height of 46, so 23 each. Texts that are too long end in an
        // ellipsis.
        painter.drawText(QRect(inner.left(), inner.top(), inner.width(), inner.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(m_title, Qt::ElideRight, inner.width()));
        QFont small = font();
        small.setPixelSize(qRound(13 * fontScale()));
        painter.setFont(small);
        painter.setPen(withAlpha(text, 180));
        painter.drawText(QRect(inner.left(), inner.center().y(), inner.width(), inner.height() / 2),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(small).elidedText(m_subtitle, Qt::ElideRight, inner.width()));
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter choose the card as Space does. Accepting the event keeps the key from
        // travelling on to the dialog, where it could set off something else.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void enterEvent(QEnterEvent *event) override
    {
        QAbstractButton::enterEvent(event);
        update();
    }

    void leaveEvent(QEvent *event) override
    {
        QAbstractButton::leaveEvent(event);
        update();
    }

private:
    // Made anew from the current font scale on each call and shared by sizeHint and paintEvent, so
    // that the measured and the drawn title agree.
    [[nodiscard]] QFont titleFont() const
    {
        QFont title = font();
        title.setPixelSize(qRound(15 * fontScale()));
        title.setBold(true);
        return title;
    }

    QString m_title;
    QString m_subtitle;
};

// `wanted` must already be trimmed and in lower case; the callers do that once before their loops.
// An empty query matches every ship.
bool shipMatchesQuery(const ShipData &ship, const QString &wanted)
{
    return wanted.isEmpty() || ship.name.toLower().contains(wanted) || ship.modelName.toLower().contains(wanted);
}

} // namespace

QString documentShownName(const QString &documentName)
{
    // Takes what follows the last slash: "trip/2/crew.pdf" gives "crew.pdf", a name without a
    // slash comes back whole, and one that ends in a slash gives an empty text.
    return documentName.section(QLatin1Char('/'), -1);
}

// Keeps the order of `ships`. The query "  SUN " is searched as "sun", in the name and in the
// model.
QList<ShipData> shipsMatching(const QList<ShipData> &ships, const QString &query)
{
    const QString wanted = query.trimmed().toLower();
    QList<ShipData> found;
    for (const ShipData &ship : ships) {
        if (shipMatchesQuery(ship, wanted)) {
            found.append(ship);
        }
    }
    return found;
}

// ------------------------------------------------------------------------------------------------ ship section

ShipSection::ShipSection(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_choose(sectionButton(QStringLiteral("chooseShipButton")))
    , m_edit(sectionButton(QStringLiteral("editShipButton")))
    , m_attach(sectionButton(QStringLiteral("attachShipDocumentButton")))
    , m_remove(sectionButton(QStringLiteral("removeShipDocumentButton")))
    , m_title(new QLabel())
    , m_details(new QWidget())
    , m_nameLabel(new QLabel())
    , m_nameValue(new QLabel())
    , m_modelLabel(new QLabel())
    , m_modelValue(new QLabel())
{
    setObjectName(QStringLiteral("shipSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The order in this list is the order on the screen, from the left.
    column->addLayout(sectionHeaderRow({m_choose, m_edit, m_attach, m_remove}, m_title));

    // Takes a pointer to a member of Actions, so that one lambda serves the four buttons; the
    // function itself is looked up at the click.
    const auto report = [this](QToolButton *button, std::function<void()> Actions::*action) {
        connect(button, &QToolButton::clicked, this, [this, action] {
            // An action may be left empty by the owner; calling an empty std::function would
            // throw.
            if (m_actions.*action) {
                (m_actions.*action)();
            }
        });
    };
    report(m_choose, &Actions::choose);
    report(m_edit, &Actions::edit);
    report(m_attach, &Actions::attachDocument);
    report(m_remove, &Actions::removeDocument);

    auto *grid = new QGridLayout(m_details);
    grid->setContentsMargins(8, 0, 8, 4);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    m_nameValue->setObjectName(QStringLiteral("shipNameValue"));
    m_modelValue->setObjectName(QStringLiteral("shipModelValue"));
    for (QLabel *value : {m_nameValue, m_modelValue}) {
        // Names are typed by users; plain text shows characters such as "<" as they are.
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    // The buddy ties the caption to its value for assistive tools.
    m_nameLabel->setBuddy(m_nameValue);
    m_modelLabel->setBuddy(m_modelValue);
    grid->addWidget(m_nameLabel, 0, 0, Qt::AlignTop);
    grid->addWidget(m_nameValue, 0, 1);
    grid->addWidget(m_modelLabel, 1, 0, Qt::AlignTop);
    grid->addWidget(m_modelValue, 1, 1);
    grid->setColumnStretch(1, 1);
    column->addWidget(m_details);
    // Comes last because show() touches all the widgets above; the section starts without a ship.
    show(std::nullopt);
}

// The one place that fills the section. It sets everything again, not just the ship, so it also
// serves to take over a changed language or theme.
void ShipSection::show(const std::optional<ShipData> &ship)
{
    // Kept so that changeEvent can show the same ship again.
    m_ship = ship;
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    m_choose->setIcon(materialIcon(u"search", text, 24));
    // Without a ship the same button offers to create one; the description below follows the same
    // condition.
    m_edit->setIcon(materialIcon(ship ? u"edit" : u"add", text, 24));
    m_attach->setIcon(materialIcon(u"attach_file", text, 24));
    m_remove->setIcon(materialIcon(u"link_off", text, 24));
    for (QToolButton *button : {m_choose, m_edit, m_attach, m_remove}) {
        styleSectionButton(button, text);
    }
    describeSectionControl(m_choose, texts.chooseShip);
    describeSectionControl(m_edit, ship ? texts.editShip : texts.newShip);
    describeSectionControl(m_attach, texts.attachShipDocument);
    // The attached document's name tells the user what the button takes away.
    describeSectionControl(m_remove,
                           ship && !ship->pathName.isEmpty()
                               ? texts.removeShipDocument + QStringLiteral(" (") + ship->pathName + QLatin1Char(')')
                               : texts.removeShipDocument);
    m_title->setText(texts.shipCruise);
    styleSectionTitle(m_title);
    m_nameLabel->setText(texts.nameOfTheShip + QLatin1Char(':'));
    m_modelLabel->setText(texts.modelname + QLatin1Char(':'));
    const QString labelCss = QStringLiteral("QLabel { %1 }").arg(sectionTextCss(14));
    for (QLabel *label : {m_nameLabel, m_modelLabel}) {
        label->setStyleSheet(labelCss);
    }
    for (QLabel *value : {m_nameValue, m_modelValue}) {
        value->setStyleSheet(QStringLiteral("QLabel { %1 font-weight: 600; }").arg(sectionTextCss(14)));
    }
    m_nameValue->setText(ship ? ship->name : QString());
    m_modelValue->setText(ship ? ship->modelName : QString());
    // Without a ship the captions go as well, and the header row with its buttons remains.
    m_details->setVisible(ship.has_value());
}

QString ShipSection::shownName() const
{
    // Answers from the label and not from m_ship, so it tells what the user really sees.
    return m_ship ? m_nameValue->text() : QString();
}

QString ShipSection::shownModel() const
{
    return m_ship ? m_modelValue->text() : QString();
}

void ShipSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The texts are read from AppState again inside show(), which puts the new language on the
        // screen.
        show(m_ship);
    }
}

// ------------------------------------------------------------------------------------------------ documents

DocumentNameButton::DocumentNameButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_longPress(new QTimer(this))
{
    setObjectName(QStringLiteral("documentNameButton"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The timer runs from press to release and fires once; if it gets that far, the press was a
    // long one.
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        // Set before the signal: the rename handler may open a dialog, and the release must
        // already find the flag.
        m_longPressed = true;
        // Takes away the pressed look, since the press no longer counts as a click.
        setDown(false);
        Q_EMIT renameRequested();
    });
}

// Needs the final font to be set before, as the name is shortened with the current font metrics.
// The full name stays available in the tooltip and for screen readers.
void DocumentNameButton::setName(const QString &name, int width)
{
    m_name = name;
    m_width = width;
    setText(fontMetrics().elidedText(name, Qt::ElideRight, width));
    setToolTip(name);
    setAccessibleName(name);
    // A new width changes sizeHint, and the layout has to learn of it.
    updateGeometry();
    update();
}

QSize DocumentNameButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The 12 pixels are the insets of 6 on both sides in paintEvent, so a name width of 257 gives
    // 269. The height is at least 40: a text line of 19 gives 35 and is raised to 40, one of 30
    // gives 46.
    return QSize(std::max(m_width, 0) + 12, std::max(metrics.height() + 16, 40));
}

void DocumentNameButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = themeTextColor();
    if (hasFocus() || underMouse() || isDown()) {
        // The frame appears with the keyboard focus; hovering or pressing gives a tint without a
        // frame.
        painter.setPen(hasFocus() ? QPen(themeAccentColor(), 2) : Qt::NoPen);
        painter.setBrush(withAlpha(text, isDown() ? 40 : 20));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
    painter.setPen(text);
    painter.setFont(font());
    // The text is already shortened by setName. The call is qualified because the local colour
    // `text` hides the method.
    painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignLeft | Qt::AlignVCenter, QAbstractButton::text());
}

void DocumentNameButton::mousePressEvent(QMouseEvent *event)
{
    // Cleared at the start so that an earlier long press cannot swallow the release of this one.
    m_longPressed = false;
    // Without the right to rename no timer starts, and a long press ends as a normal click.
    if (event->button() == Qt::LeftButton && m_renamable) {
        m_longPress->start();
    }
    QAbstractButton::mousePressEvent(event);
}

void DocumentNameButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release before the interval is over cancels the rename and goes on as a click.
    m_longPress->stop();
    if (m_longPressed) {
        // The long press has renamed; the release opens nothing.
        m_longPressed = false;
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void DocumentNameButton::keyPressEvent(QKeyEvent *event)
{
    // The keyboard's way to rename, matching the long press and the context menu.
    if (event->key() == Qt::Key_F2 && m_renamable) {
        event->accept();
        Q_EMIT renameRequested();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void DocumentNameButton::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu runs its own event loop, in which a running timer could still fire and ask for a
    // rename behind the open menu.
    m_longPress->stop();
    if (!m_renamable) {
        QAbstractButton::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    QAction *rename = menu.addAction(AppState::instance().texts.renameAction);
    // Shows the key beside the entry; with the menu closed, keyPressEvent handles it.
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    // exec() waits until the menu closes and returns null when it is dismissed, so nothing is
    // emitted then.
    if (menu.exec(event->globalPos()) == rename) {
        Q_EMIT renameRequested();
    }
}

DocumentSection::DocumentSection(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_add(sectionButton(QStringLiteral("addDocumentButton")))
    , m_title(new QLabel())
    , m_rows(new QVBoxLayout())
{
    setObjectName(QStringLiteral("documentSection"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(sectionHeaderRow({m_add}, m_title));
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    column->addLayout(m_rows);
    connect(m_add, &QToolButton::clicked, this, [this] {
        if (m_actions.add) {
            m_actions.add();
        }
    });
    // Sets the icon, title and texts at once, with no rows yet.
    show({});
}

// Throws the old rows away and builds one per name, in the order of `names`.
void DocumentSection::show(const QStringList &names)
{
    m_names = names;
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    m_add->setIcon(materialIcon(u"note_add", text, 24));
    styleSectionButton(m_add, text);
    describeSectionControl(m_add, texts.addDocument);
    m_title->setText(texts.documents);
    styleSectionTitle(m_title);

    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // The rebuild may be caused by a click on one of these very rows; deleting it at once
            // would destroy the sender while its signal still runs. Hiding makes it vanish from
            // the screen straight away.
            widget->deleteLater();
        }
        // takeAt() hands the layout item over to the caller, so it is freed here; the widget is
        // not freed with it.
        delete item;
    }
    // At a scale of 1.2 the 257 pixels become 308.4 and are rounded to 308.
    const int nameWidth = qRound(kDocumentNameWidth * uiScaleSizedBoxWidth());
    QFont nameFont = font();
    nameFont.setPixelSize(qRound(14 * fontScale()));
    for (int i = 0; i < names.size(); ++i) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("documentRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        QToolButton *remove = sectionButton(QStringLiteral("deleteDocumentButton"));
        remove->setIcon(materialIcon(u"delete_outline", AppState::instance().colors.error, 24));
        styleSectionButton(remove, text);
        const QString shown = documentShownName(names.at(i));
        // The delete buttons look alike, so the description names the document that belongs to the
        // row.
        describeSectionControl(remove, texts.deleteDocument + QStringLiteral(": ") + shown);
        // The index is captured by value and refers to `names` of this call; it stays right
        // because the next show() replaces the rows with their connections.
        connect(remove, &QToolButton::clicked, this, [this, i] {
            if (m_actions.remove) {
                m_actions.remove(i);
            }
        });
        line->addWidget(remove);
        auto *name = new DocumentNameButton();
        // The font goes first, since setName measures the text with it.
        name->setFont(nameFont);
        name->setName(shown, nameWidth);
        connect(name, &DocumentNameButton::clicked, this, [this, i] {
            if (m_actions.open) {
                m_actions.open(i);
            }
        });
        connect(name, &DocumentNameButton::renameRequested, this, [this, i] {
            if (m_actions.rename) {
                m_actions.rename(i);
            }
        });
        line->addWidget(name);
        // Takes up the remaining width, which keeps the button and the name together at the left.
        line->addStretch(1);
        m_rows->addWidget(row);
    }
}

// Walks the layout and not the child widgets, so rows that wait for their deletion are left out.
// The position in the result equals the index in the list of names.
QList<DocumentNameButton *> DocumentSection::nameButtons() const
{
    QList<DocumentNameButton *> buttons;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget *row = m_rows->itemAt(i)->widget()) {
            buttons << row->findChild<DocumentNameButton *>();
        }
    }
    return buttons;
}

QList<QToolButton *> DocumentSection::deleteButtons() const
{
    QList<QToolButton *> buttons;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (QWidget *row = m_rows->itemAt(i)->widget()) {
            // Searched by object name, which DocumentSection::show gives to the delete button of a
            // row.
            buttons << row->findChild<QToolButton *>(QStringLiteral("deleteDocumentButton"));
        }
    }
    return buttons;
}

void DocumentSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        show(m_names);
    }
}

// ------------------------------------------------------------------------------------------------ ship choice

QCoro::Task<std::optional<ShipData>> showShipChoiceDialog(QWidget *context, QList<ShipData> ships, QString title)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("shipChoiceDialog"));
    dialog->setTitle(title);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("shipChoiceContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    AppTextFormFieldOptions searchOptions;
    searchOptions.maxLines = 1;
    searchOptions.icon = InputIcon{QStringLiteral("search")};
    searchOptions.showIcon = true;
    auto *search = new AppTextFormField(searchOptions);
    search->setObjectName(QStringLiteral("shipSearchField"));
    search->lineEdit()->setPlaceholderText(texts.searchCruise);
    search->lineEdit()->setAccessibleName(texts.searchCruise);
    search->lineEdit()->setClearButtonEnabled(true);
    column->addWidget(search);

    auto *scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("shipChoiceScroll"));
    // The list follows the width of the view; with the horizontal bar switched off, long names are
    // shortened by the cards.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea#shipChoiceScroll { background: transparent; }"));
    auto *list = new QWidget();
    list->setObjectName(QStringLiteral("shipChoiceList"));
    list->setAutoFillBackground(false);
    auto *cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 4, 0);
    cards->setSpacing(6);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);
    dialog->setContent(content);

    // Every change of the query shows the matching ships again; a card closes the dialog with its index.
    const auto showMatching = [cards, dialog, ships](const QString &query) {
        // Empties the layout, including the stretch at its end, which has no widget.
        while (QLayoutItem *item = cards->takeAt(0)) {
            if (QWidget *widget = item->widget()) {
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
        const QString wanted = query.trimmed().toLower();
        // `i` counts in the full list and not among the matches: if just the third of three ships
        // matches, its single card still carries index 2, as the lookup at the end needs.
        for (qsizetype i = 0; i < ships.size(); ++i) {
            const ShipData &ship = ships.at(i);
            if (!shipMatchesQuery(ship, wanted)) {
                continue;
            }
            auto *card = new ShipChoiceCard(ship);
            card->setProperty("shipIndex", static_cast<int>(i));
            QObject::connect(card, &QAbstractButton::clicked, dialog, [dialog, i] {
                dialog->closeWith(static_cast<int>(i));
            });
            cards->addWidget(card);
        }
        // Pushes a few cards to the top instead of spreading them over the height.
        cards->addStretch(1);
    };
    // The empty query fills the list with all ships before the dialog opens.
    showMatching(QString());
    // With the dialog as context the connection ends together with it.
    QObject::connect(search, &AppTextFormField::textChanged, dialog, showMatching);

    QToolButton *close = dialog->addIconAction(u"close", texts.close);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAccessibleName(texts.close);
    QObject::connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
    // Lets the user type a query straight away.
    search->setFocus();

    const QVariant chosen = co_await openDialog(dialog);
    // No card was clicked, for instance because the dialog was closed with its button.
    if (!chosen.isValid()) {
        co_return std::nullopt;
    }
    const int index = chosen.toInt();
    // Guards the access below against an index that does not fit the list.
    if (index < 0 || index >= ships.size()) {
        co_return std::nullopt;
    }
    co_return ships.at(index);
}

} // namespace velmar
