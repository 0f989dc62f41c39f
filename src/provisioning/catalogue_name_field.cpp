#include "provisioning/catalogue_name_field.h"

#include <QLabel>
#include <QLineEdit>

namespace velmar
{

QCoro::Task<QStringList> CatalogueNameSuggestions::load(QPointer<QWidget> context)
{
    Q_UNUSED(context);
    co_return QStringList{QStringLiteral("leer")};
}

QString catalogueNameCompletion(const QStringList &names, const QString &text)
{
    Q_UNUSED(names);
    Q_UNUSED(text);
    return {};
}

CatalogueNameField::CatalogueNameField(CatalogueNameFieldOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_field(new AppTextFormField({.label = m_options.label}, this))
    , m_suggestionRow(new QWidget(this))
    , m_suggestionIcon(new QLabel(m_suggestionRow))
    , m_suggestionLabel(new QLabel(m_suggestionRow))
{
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
}

void CatalogueNameField::accept() {}

QLineEdit *CatalogueNameField::lineEdit() const
{
    return m_field->lineEdit();
}

bool CatalogueNameField::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> CatalogueNameField::loadNames()
{
    co_return;
}

void CatalogueNameField::updateSuggestion() {}

} // namespace velmar
