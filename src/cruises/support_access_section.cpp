/*
 * Shows a cruise's support grants as rows with a revoke button each, above a button for granting
 * access. The section changes no grant itself: clicks go to the callbacks it was given, and a new
 * list comes in through show(), which rebuilds all rows. show() does not filter;
 * grantsShownInEditor() makes that selection. The last list is kept so that a language change can
 * build the rows again with the new texts.
 */
#include "cruises/support_access_section.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{

QList<SupportAccessGrant>
grantsShownInEditor(const QList<SupportAccessGrant> &loaded, const QString &cruiseId, const QString &currentUserId)
{
    QList<SupportAccessGrant> shown;
    // Read once, so that all grants are judged against the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const SupportAccessGrant &grant : loaded) {
        if (grant.cruisesId == cruiseId && grant.creatorUserId == currentUserId
            && (grant.status == SupportAccessStatus::pending || grant.isActive(now))) {
            shown.append(grant);
        }
    }
    return shown;
}

SupportAccessSection::SupportAccessSection(Actions actions, QWidget *parent)
    : QWidget(parent)
    , m_actions(std::move(actions))
    , m_rows(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("supportAccessSection"));
    m_rows->setContentsMargins(0, 8, 0, 0);
    m_rows->setSpacing(4);
    // Builds the heading and the grant button at once, before a list has arrived.
    show({});
}

QStringList SupportAccessSection::rowTitles() const
{
    QStringList titles;
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("supportGrantTitle"))) {
        // Rows replaced by show() remain children until the event loop deletes them, so
        // findChildren() still returns their labels.
        if (!label->property("retired").toBool()) {
            titles << label->text();
        }
    }
    return titles;
}

void SupportAccessSection::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        show(m_grants);
    }
}

// Hides QWidget::show(), so a call without arguments does not compile on this type.
void SupportAccessSection::show(const QList<SupportAccessGrant> &grants)
{
    m_grants = grants;
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->setProperty("retired", true);
            // The mark goes on the descendants too, because rowTitles() checks the label itself
            // and not its row.
            for (QWidget *child : widget->findChildren<QWidget *>()) {
                child->setProperty("retired", true);
            }
            widget->hide();
            // Deletion is deferred because an action may call show() while the clicked signal of
            // one of these buttons is still being emitted.
            widget->deleteLater();
        }
        // Frees only the layout item; the widget belongs to its parent.
        delete item;
    }
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Pixel sizes follow the font scale: at 1.5, 14 becomes 21.
    const QString textCss =
        QStringLiteral("color: %1; font-size: %2px;").arg(text.name()).arg(qRound(14 * fontScale()));
    auto *title = new QLabel(texts.supportAccessGrants);
    title->setStyleSheet(QStringLiteral("QLabel { %1 font-weight: 700; }").arg(textCss));
    m_rows->addWidget(title);
    for (const SupportAccessGrant &grant : grants) {
        auto *row = new QWidget();
        row->setObjectName(QStringLiteral("supportGrantRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(4, 2, 4, 2);
        auto *icon = new QLabel();
        icon->setPixmap(materialIconPixmap(u"support_agent", text, 22));
        line->addWidget(icon);
        auto *texts_ = new QVBoxLayout();
        auto *name = new QLabel(grant.supportUserName.isEmpty() ? QStringLiteral("—") : grant.supportUserName);
        name->setObjectName(QStringLiteral("supportGrantTitle"));
        // By default QLabel detects rich text, so a name containing tags would be rendered as
        // markup.
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("QLabel { %1 }").arg(textCss));
        texts_->addWidget(name);
        auto *status = new QLabel(grant.statusText());
        status->setObjectName(QStringLiteral("supportGrantStatus"));
        status->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; }")
                                  .arg(cssRgba(withAlpha(text, 170)))
                                  .arg(qRound(12 * fontScale())));
        texts_->addWidget(status);
        // The stretch gives the texts the spare width and so puts the revoke button at the right
        // edge.
        line->addLayout(texts_, 1);
        auto *revoke = new QToolButton();
        revoke->setObjectName(QStringLiteral("revokeGrantButton"));
        revoke->setIcon(materialIcon(u"block", AppState::instance().colors.error, 22));
        revoke->setIconSize(QSize(22, 22));
        revoke->setAutoRaise(true);
        revoke->setFixedSize(44, 44);
        revoke->setCursor(Qt::PointingHandCursor);
        revoke->setToolTip(texts.revoke);
        revoke->setAccessibleName(texts.revoke);
        // The grant is captured by value, since the list it comes from may be replaced before the
        // click.
        connect(revoke, &QToolButton::clicked, this, [this, grant] {
            // Calling an empty std::function throws, so an action that was not set makes the click
            // do nothing.
            if (m_actions.revoke) {
                m_actions.revoke(grant);
            }
        });
        line->addWidget(revoke);
        m_rows->addWidget(row);
    }
    auto *grantButton = new QPushButton(texts.grantToSupport);
    grantButton->setObjectName(QStringLiteral("grantToSupportButton"));
    grantButton->setIcon(materialIcon(u"support_agent", text, 20));
    grantButton->setCursor(Qt::PointingHandCursor);
    connect(grantButton, &QPushButton::clicked, this, [this] {
        if (m_actions.grant) {
            m_actions.grant();
        }
    });
    // The button line sits in a widget of its own because the clearing loop above retires only
    // widgets; from a bare nested layout the old button would stay behind on each rebuild.
    auto *buttonRow = new QWidget();
    auto *buttonLine = new QHBoxLayout(buttonRow);
    buttonLine->setContentsMargins(0, 0, 0, 0);
    buttonLine->addWidget(grantButton);
    buttonLine->addStretch(1);
    m_rows->addWidget(buttonRow);
}

} // namespace velmar
