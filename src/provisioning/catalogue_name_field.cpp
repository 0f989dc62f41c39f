/*
 * Lets the user type a catalogue name and shows below the input the first known name that
 * continues it. The names load in the background once the widgets are built, and typing works
 * before they arrive. Both new text and newly arrived names lead to updateSuggestion(), which
 * recomputes the match and redraws the row only when it differs. Submitting the input takes over
 * the suggestion if there is one, reports the text and moves the focus on. m_suggestion holds the
 * full name, while the label shows it cut to fit.
 */
#include "provisioning/catalogue_name_field.h"

#include "app/app_state.h"
#include "app/ui_scale.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextLayout>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kSuggestionLines = 2;

// `text` laid out in lines of `width` pixels; a text longer than `lines` lines ends in an ellipsis.
QString elidedToLines(const QString &text, const QFont &font, int width, int lines)
{
    // Without a usable width nothing can be broken into lines, so the text passes through uncut.
    if (width <= 0) {
        return text;
    }
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString shown;
    for (int index = 0; index < lines; ++index) {
        QTextLine line = layout.createLine();
        // The text is used up before the line limit.
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // True only on the last permitted line with text left over. With 2 lines and 50
        // characters, lines of 20 and 18 reach 38, so everything from character 20 on is elided to
        // one line's width; a text of 38 characters would be kept whole.
        const bool last = index == lines - 1 && line.textStart() + line.textLength() < text.size();
        if (last) {
            shown += metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            shown += part;
        }
    }
    layout.endLayout();
    return shown;
}

// Fetches the names and hands them to the field, if it is still there.
QCoro::Task<> fillNames(QPointer<CatalogueNameField> field, CatalogueNamesLoader loader)
{
    auto loading = loader(QPointer<QWidget>(field.data()));
    QStringList names = co_await std::move(loading);
    // The field may have been destroyed during the wait; the names are then dropped.
    if (field) {
        field->setNames(std::move(names));
    }
}

} // namespace

QCoro::Task<QStringList> CatalogueNameSuggestions::load(QPointer<QWidget> context)
{
    // The data access answers "leer" alone when the query fails; the field then works without completions.
    auto loading = DatabaseBackendSupabase::instance().loadAllNames(DataAccessCall{std::move(context), true});
    co_return co_await std::move(loading);
}

// Compares without regard to case and returns the name in its stored spelling; the order of the
// list decides between several matches. With "Boje" and "Bojenkette", typing "bo" gives "Boje".
// Typing "boje" skips that name as already complete and gives "Bojenkette".
QString catalogueNameCompletion(const QStringList &names, const QString &text)
{
    if (text.isEmpty()) {
        return {};
    }
    const QString typed = text.toLower();
    for (const QString &name : names) {
        const QString lower = name.toLower();
        if (lower.startsWith(typed) && lower != typed) {
            return name;
        }
    }
    return {};
}

CatalogueNameField::CatalogueNameField(CatalogueNameFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    AppTextFormFieldOptions fieldOptions;
    fieldOptions.label = m_options.label;
    fieldOptions.icon = m_options.icon;
    fieldOptions.showIcon = !m_options.icon.isNull();
    fieldOptions.keyboardKind = KeyboardKind::text;
    fieldOptions.maxLines = 1;
    fieldOptions.onSubmitted = [this](const QString &) {
        accept();
    };
    m_field = new AppTextFormField(std::move(fieldOptions), this);
    m_field->setObjectName(QStringLiteral("catalogueNameInput"));
    connect(m_field, &AppTextFormField::textChanged, this, [this](const QString &text) {
        // Comes before the callback, so suggestionChanged is emitted ahead of onChanged for the
        // same keystroke.
        updateSuggestion();
        if (m_options.onChanged) {
            m_options.onChanged(text);
        }
    });

    m_suggestionRow = new QWidget(this);
    m_suggestionRow->setObjectName(QStringLiteral("catalogueNameSuggestion"));
    auto *row = new QHBoxLayout(m_suggestionRow);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(6);
    m_suggestionIcon = new QLabel(m_suggestionRow);
    m_suggestionLabel = new QLabel(m_suggestionRow);
    m_suggestionLabel->setObjectName(QStringLiteral("suggestionText"));
    m_suggestionLabel->setTextFormat(Qt::PlainText);
    m_suggestionLabel->setWordWrap(true);
    // Keeps a long name from widening the field: the label takes the width the layout leaves it,
    // and the text is cut to that.
    m_suggestionLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The final width is known only once the label has been laid out, so the text is fitted again
    // on each resize.
    m_suggestionLabel->installEventFilter(this);
    row->addWidget(m_suggestionIcon, 0, Qt::AlignTop);
    row->addWidget(m_suggestionLabel, 1);
    m_suggestionRow->hide();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_field);
    column->addWidget(m_suggestionRow);
    // Setting the focus on this widget puts it into the input.
    setFocusProxy(m_field);

    CatalogueNamesLoader loader =
        m_options.loadNames ? m_options.loadNames : CatalogueNamesLoader(&CatalogueNameSuggestions::load);
    // Stays last: a loader that finishes without suspending can call setNames() from inside the
    // constructor, which needs the input, the label and the row.
    startDetached(fillNames(QPointer<CatalogueNameField>(this), std::move(loader)));
}

QString CatalogueNameField::text() const
{
    return m_field->text();
}

void CatalogueNameField::setText(const QString &text)
{
    m_field->setText(text);
}

void CatalogueNameField::setLabel(const QString &label)
{
    m_field->setLabel(label);
}

void CatalogueNameField::setFocusTarget(QWidget *target)
{
    m_options.focusTarget = target;
}

void CatalogueNameField::setNames(QStringList names)
{
    m_names = std::move(names);
    m_namesLoaded = true;
    // Text typed while the names were loading gets its suggestion now, before listeners hear of
    // the arrival.
    updateSuggestion();
    Q_EMIT namesArrived();
}

void CatalogueNameField::accept()
{
    if (!m_suggestion.isEmpty()) {
        m_field->setText(m_suggestion);
        if (QLineEdit *edit = lineEdit()) {
            // Puts the cursor behind the completed name without selecting anything.
            edit->end(false);
        }
    }
    // The callback may destroy this field, for instance by closing its dialog, so the members are
    // read again only if it still exists.
    QPointer<CatalogueNameField> self(this);
    if (m_options.onAccepted) {
        m_options.onAccepted(m_field->text());
    }
    if (self && m_options.focusTarget) {
        // With the Tab reason a line edit selects its content, as if the user had tabbed into it.
        m_options.focusTarget->setFocus(Qt::TabFocusReason);
    }
}

QLineEdit *CatalogueNameField::lineEdit() const
{
    return m_field->lineEdit();
}

bool CatalogueNameField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_suggestionLabel && event->type() == QEvent::Resize) {
        // Starts from the full name rather than the label's text, which may already be cut;
        // otherwise a widened label could not show more again.
        m_suggestionLabel->setText(elidedToLines(
            m_suggestion, m_suggestionLabel->font(), m_suggestionLabel->contentsRect().width(), kSuggestionLines));
    }
    return QWidget::eventFilter(watched, event);
}

void CatalogueNameField::updateSuggestion()
{
    const QString suggestion = catalogueNameCompletion(m_names, m_field->text());
    // Typing on within the same match changes nothing: "Bo" and "Boj" both lead to "Boje", so
    // there is no restyling and no second signal.
    if (suggestion == m_suggestion) {
        return;
    }
    m_suggestion = suggestion;
    const QColor color = AppState::instance().colors.text;
    TextStyle style = textStyleBodyItalic();
    m_suggestionLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    m_suggestionIcon->setPixmap(mdiPixmap(u"subdirectoryArrowRight", color.isValid() ? color : style.color, 18));
    // While the row is hidden this width may be out of date; the event filter repeats the fit when
    // the label is resized.
    m_suggestionLabel->setText(
        elidedToLines(m_suggestion, style.font(), m_suggestionLabel->contentsRect().width(), kSuggestionLines));
    // Holds the full name, even when the label had to cut it.
    m_suggestionLabel->setToolTip(m_suggestion);
    m_suggestionRow->setVisible(!m_suggestion.isEmpty());
    // Emitted last, so listeners find the row already updated. An empty string tells them that the
    // suggestion is gone.
    Q_EMIT suggestionChanged(m_suggestion);
}

} // namespace velmar
