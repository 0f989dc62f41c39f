/*
 * Builds the dialog that shows one waypoint, either for editing or read-only, and turns the way it
 * was closed into a RoutePointEditAction. The constructor lays out everything from its
 * WaypointSheetData and leaves out what the data does not call for, so several member pointers can
 * stay null. The buttons that end the dialog go through finish(), which hands over the edited text
 * first where asked and then closes with the action as an integer. showWaypointSheet() awaits that
 * integer and converts it back; carrying out a deletion, move or insertion is left to its caller.
 */
#include "routes/waypoint_details_dialog.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kWaypointDialogWidth = 600;
constexpr int kWaypointDialogNarrowBelow = 640;
constexpr int kWaypointDialogNarrowMargin = 32;
constexpr int kWaypointNoteMinLines = 3;
constexpr int kWaypointNoteMaxLines = 6;

QString waypointFieldStyle(const QString &selector)
{
    // The focused border is 1px thicker and its padding 1px smaller, so the text does not shift: 1
    // + 6 and 2 + 5 both make 7px vertically, 1 + 8 and 2 + 7 both 9px horizontally. The readOnly
    // rule matches the widget's Qt property when the style is applied, so set the read-only state
    // before the style sheet.
    const QColor ink = themeTextColor();
    return QStringLiteral("%1 { %2 border: 1px solid %3; border-radius: 4px; padding: 6px 8px; background: "
                          "transparent; }"
                          "%1:focus { border: 2px solid %4; padding: 5px 7px; }"
                          "%1[readOnly=\"true\"] { color: %5; }")
        .arg(selector,
             textStyleBody().css(),
             cssRgba(withAlpha(ink, 110)),
             swatches::amber().primary.name(),
             cssRgba(withAlpha(ink, 190)));
}

QLabel *waypointFieldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    TextStyle style = textStyleBody();
    style.size = 13.0 * fontScale();
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

QLabel *waypointInfoLine(const QString &objectName, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    // Plain text keeps Qt from reading markup characters in the text as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleSmallBold().css()));
    return label;
}

QPushButton *waypointButton(const QString &objectName, QStringView icon, const QString &label)
{
    const QColor ink = themeTextColor();
    auto *button = new QPushButton(label);
    button->setObjectName(objectName);
    button->setFlat(true);
    // In a QDialog, an auto-default button can be triggered by Enter pressed in another field;
    // this rules that out.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    // The icon is drawn and shown at the same whole-pixel size, so it is not rescaled: at a scale
    // of 1.25 both are 25.
    const int glyph = qRound(20 * iconScale());
    button->setIcon(mdiIcon(icon, ink, glyph));
    button->setIconSize(QSize(glyph, glyph));
    button->setStyleSheet(
        QStringLiteral("QPushButton { %1 border: none; border-radius: 8px; padding: 8px 10px;"
                       " background: transparent; text-align: left; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:focus { background: %3; }")
            .arg(textStyleBodyBold().css(), cssRgba(withAlpha(ink, 20)), cssRgba(withAlpha(ink, 40))));
    return button;
}

} // namespace

bool openWaypointLink(const QString &link)
{
    // The link may come from an outside service: only secure web addresses are handed to the system.
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty()) {
        return false;
    }
    return openExternalLink(url.toString());
}

int WaypointDetailsDialog::contentWidthFor(int windowWidth)
{
    // A 500 wide window gives 468; the lower bound of 0 keeps windows narrower than 32 from
    // yielding a negative width.
    return windowWidth < kWaypointDialogNarrowBelow ? std::max(0, windowWidth - kWaypointDialogNarrowMargin)
                                                    : kWaypointDialogWidth;
}

QString WaypointDetailsDialog::bearingLabel(double degrees)
{
    // Halves round away from zero, so 44.5 reads "45°".
    return QString::number(std::lround(degrees)) + QStringLiteral("°");
}

// The data is moved into m_data, so the body must read m_data and not the emptied parameter.
WaypointDetailsDialog::WaypointDetailsDialog(QWidget *context, WaypointSheetData data)
    : AppDialog(context)
    , m_data(std::move(data))
{
    const AppTexts &texts = AppState::instance().texts;
    setObjectName(QStringLiteral("waypointDetailsDialog"));

    auto *title = new QLabel(texts.waypoint + QLatin1Char(' ') + QString::number(m_data.number));
    title->setObjectName(QStringLiteral("waypointDetailsTitle"));
    title->setTextFormat(Qt::PlainText);
    TextStyle titleStyle = dialogTitleStyle();
    titleStyle.color = swatches::amber().primary;
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(titleStyle.css()));
    setTitleWidget(title);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("waypointDetailsContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    column->addWidget(waypointFieldLabel(texts.nameRoute));
    m_name = new QLineEdit(m_data.name);
    m_name->setObjectName(QStringLiteral("waypointName"));
    m_name->setAccessibleName(texts.nameRoute);
    m_name->setReadOnly(m_data.readOnly);
    m_name->setStyleSheet(waypointFieldStyle(QStringLiteral("QLineEdit")));
    column->addWidget(m_name);

    column->addWidget(waypointFieldLabel(texts.noteRoute));
    m_note = new QPlainTextEdit(m_data.note);
    m_note->setObjectName(QStringLiteral("waypointNote"));
    m_note->setAccessibleName(texts.noteRoute);
    m_note->setReadOnly(m_data.readOnly);
    // Tab moves on to the next control instead of typing a tab character into the note.
    m_note->setTabChangesFocus(true);
    m_note->setProperty("velmarNoDragScroll", true);
    m_note->setStyleSheet(waypointFieldStyle(QStringLiteral("QPlainTextEdit")));
    // From 3 to 6 lines high, growing with the text; beyond that it scrolls.
    const int lineHeight = QFontMetrics(textStyleBody().font()).lineSpacing();
    QPlainTextEdit *note = m_note;
    // QPlainTextEdit's document layout reports its height in lines, not pixels, so the value can
    // be clamped as a line count: 1 line gives 3, 5 stays 5, 9 gives 6. The added 14 equals the
    // style's border and padding above and below, 2 * (1 + 6), and must follow if those change.
    // With a line height of 20 and a document margin of 4, three lines take 60 + 8 + 14 = 82.
    auto fitNote = [note, lineHeight] {
        const int lines =
            std::clamp(int(std::ceil(note->document()->size().height())), kWaypointNoteMinLines, kWaypointNoteMaxLines);
        note->setFixedHeight(lines * lineHeight + 2 * int(note->document()->documentMargin()) + 14);
    };
    connect(m_note->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, m_note, fitNote);
    // The signal reports only later size changes, so the initial text needs this direct call.
    fitNote();
    column->addWidget(m_note);
    column->addSpacing(4);

    // QString::number always writes a decimal point whatever the locale, so the comma only
    // separates the two coordinates.
    m_position = waypointInfoLine(QStringLiteral("waypointPosition"),
                                  QString::number(m_data.latitude, 'f', 5) + QStringLiteral(", ")
                                      + QString::number(m_data.longitude, 'f', 5));
    column->addWidget(m_position);
    m_distance = waypointInfoLine(QStringLiteral("waypointDistance"),
                                  texts.distanceFromPrevious + QStringLiteral(": ")
                                      + QString::number(m_data.distanceNm, 'f', 2) + QStringLiteral(" NM"));
    column->addWidget(m_distance);
    // Without a bearing m_bearing stays null, which bearingText() reports as no value.
    if (m_data.bearing) {
        m_bearing = waypointInfoLine(QStringLiteral("waypointBearing"),
                                     texts.bearingFromPrevious + QStringLiteral(": ") + bearingLabel(*m_data.bearing));
        column->addWidget(m_bearing);
    }

    if (m_data.onAnchorage) {
        QString label = texts.anchorageDetails;
        if (m_data.anchorageName && !m_data.anchorageName->isEmpty()) {
            label += QStringLiteral(": ") + *m_data.anchorageName;
        }
        m_anchorage = waypointButton(QStringLiteral("waypointAnchorage"), u"anchor", label);
        connect(m_anchorage, &QPushButton::clicked, this, [this] {
            // The callback is copied to a local first, so that the call after finish() no longer
            // depends on the dialog or its m_data. The order matters: edits are stored and the
            // dialog is closed before the linked place opens. In read-only mode nothing is stored
            // and the dialog ends as cancel.
            const std::function<void()> open = m_data.onAnchorage;
            if (m_data.readOnly) {
                finish(RoutePointEditAction::cancel, false);
            } else {
                finish(RoutePointEditAction::save, true);
            }
            if (open) {
                open();
            }
        });
        column->addWidget(m_anchorage);
    }
    if (m_data.link && !m_data.link->isEmpty()) {
        m_link = waypointButton(QStringLiteral("waypointLink"), u"googleMaps", texts.openInGoogleMaps);
        // Unlike the other buttons here, this one does not call finish(), so the dialog stays open
        // and unsaved edits stay in the fields.
        connect(m_link, &QPushButton::clicked, this, [this] {
            openWaypointLink(*m_data.link);
        });
        column->addWidget(m_link);
    }
    if (!m_data.readOnly) {
        m_relocate = waypointButton(QStringLiteral("waypointRelocate"), u"cursorMove", texts.changePosition);
        m_insertBefore =
            waypointButton(QStringLiteral("waypointInsertBefore"), u"plusBoxOutline", texts.insertWaypointBefore);
        m_insertAfter =
            waypointButton(QStringLiteral("waypointInsertAfter"), u"plusBoxOutline", texts.insertWaypointAfter);
        // These three operations store the name and note before closing, so edits typed beforehand
        // are kept when the caller goes on with the operation.
        connect(m_relocate, &QPushButton::clicked, this, [this] {
            finish(RoutePointEditAction::relocate, true);
        });
        connect(m_insertBefore, &QPushButton::clicked, this, [this] {
            finish(RoutePointEditAction::insertBefore, true);
        });
        connect(m_insertAfter, &QPushButton::clicked, this, [this] {
            finish(RoutePointEditAction::insertAfter, true);
        });
        column->addWidget(m_relocate);
        column->addWidget(m_insertBefore);
        column->addWidget(m_insertAfter);
    }
    // A layout can align only widgets already added to it, so this runs after all the buttons are
    // in place. Left alignment keeps each at its own width instead of stretching it across the
    // column; buttons that were left out are null and skipped.
    for (QPushButton *button : {m_anchorage, m_link, m_relocate, m_insertBefore, m_insertAfter}) {
        if (button != nullptr) {
            column->setAlignment(button, Qt::AlignLeft);
        }
    }
    column->addStretch(1);

    if (!m_data.readOnly) {
        m_yes = addIconAction(u"checkCircleOutline", texts.yes);
        m_yes->setObjectName(QStringLiteral("waypointYes"));
        connect(m_yes, &QToolButton::clicked, this, [this] {
            finish(RoutePointEditAction::save, true);
        });
        m_delete = addIconAction(u"delete", texts.deleteEntry);
        m_delete->setObjectName(QStringLiteral("waypointDelete"));
        connect(m_delete, &QToolButton::clicked, this, [this] {
            // Edits are dropped here, since the waypoint they belong to is to be removed.
            finish(RoutePointEditAction::delete_, false);
        });
    }
    m_cancel = addIconAction(u"closeCircleOutline", texts.cancel);
    m_cancel->setObjectName(QStringLiteral("waypointCancel"));
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        finish(RoutePointEditAction::cancel, false);
    });

    setContent(content, ContentHeight::content);
    // The width comes from the top-level window around the context widget, not the widget itself,
    // and is computed once, during construction.
    const QWidget *window = context != nullptr ? context->window() : nullptr;
    m_contentWidth = contentWidthFor(window != nullptr ? window->width() : kWaypointDialogWidth);
    setContentWidth(m_contentWidth);
    // Editing starts in the name field; in read-only mode the focus goes to cancel, which exists
    // in both modes.
    if (!m_data.readOnly) {
        m_name->setFocus();
    } else {
        m_cancel->setFocus();
    }
}

QString WaypointDetailsDialog::positionText() const
{
    return m_position->text();
}

QString WaypointDetailsDialog::distanceText() const
{
    return m_distance->text();
}

std::optional<QString> WaypointDetailsDialog::bearingText() const
{
    if (m_bearing == nullptr) {
        return std::nullopt;
    }
    return m_bearing->text();
}

void WaypointDetailsDialog::finish(RoutePointEditAction action, bool save)
{
    // onSave runs before closeWith(), so the new text is already stored when the code awaiting the
    // dialog acts on the result. It receives the text exactly as typed, untrimmed and possibly
    // empty; an unset callback is skipped.
    if (save && m_data.onSave) {
        m_data.onSave(m_name->text(), m_note->toPlainText());
    }
    closeWith(static_cast<int>(action));
}

QCoro::Task<RoutePointEditAction> showWaypointSheet(QWidget *context, WaypointSheetData data)
{
    auto *dialog = new WaypointDetailsDialog(context, std::move(data));
    // The context pointer is used only before this suspension, so the coroutine does not need it
    // to outlive the wait.
    const QVariant answer = co_await openDialog(dialog);
    // This test must come before the conversion: an invalid QVariant converts to 0, which is the
    // value of save, so a dismissed dialog would otherwise be reported as saved.
    if (!answer.isValid()) {
        co_return RoutePointEditAction::cancel;
    }
    co_return static_cast<RoutePointEditAction>(answer.toInt());
}

} // namespace velmar
