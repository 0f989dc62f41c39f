#include "provisioning/shopping_list_dialogs.h"

#include <QLabel>

namespace velmar
{

std::optional<int> personsFromText(const QString &text)
{
    Q_UNUSED(text);
    return std::nullopt;
}

ShoppingListData scaledToPersons(ShoppingListData list, int persons)
{
    Q_UNUSED(persons);
    return list;
}

ShoppingListCatalogSearchServices ShoppingListCatalogSearchServices::defaults()
{
    return {};
}

ShoppingListCatalogSearchScreen::ShoppingListCatalogSearchScreen(QWidget *context,
                                                                 int persons,
                                                                 ShoppingListCatalogSearchServices services)
    : AppDialog(context)
    , m_services(std::move(services))
{
    Q_UNUSED(persons);
}

QCoro::Task<> ShoppingListCatalogSearchScreen::search()
{
    co_return;
}

QCoro::Task<> ShoppingListCatalogSearchScreen::choose(QString listId)
{
    Q_UNUSED(listId);
    co_return;
}

QString ShoppingListCatalogSearchScreen::errorText() const
{
    return {};
}

void ShoppingListCatalogSearchScreen::showResults() {}

void ShoppingListCatalogSearchScreen::showError(const QString &text)
{
    Q_UNUSED(text);
}

QCoro::Task<std::optional<ShoppingListData>> showShoppingListCatalogSearch(QWidget *context, int persons)
{
    Q_UNUSED(context);
    Q_UNUSED(persons);
    co_return std::nullopt;
}

ShoppingListChooserDialog::ShoppingListChooserDialog(QWidget *context, QList<ShoppingListData> lists, bool allowNewList)
    : AppDialog(context)
    , m_lists(std::move(lists))
{
    Q_UNUSED(allowNewList);
}

std::optional<ShoppingListChoice> ShoppingListChooserDialog::choiceFor(const QVariant &value,
                                                                       const QList<ShoppingListData> &lists)
{
    Q_UNUSED(value);
    Q_UNUSED(lists);
    return std::nullopt;
}

QCoro::Task<std::optional<ShoppingListChoice>>
showShoppingListChooser(QWidget *context, QList<ShoppingListData> lists, bool allowNewList)
{
    Q_UNUSED(context);
    Q_UNUSED(lists);
    Q_UNUSED(allowNewList);
    co_return std::nullopt;
}

QCoro::Task<QString> showRenameDialog(QWidget *context, QString currentName, QString text, QString title)
{
    Q_UNUSED(context);
    Q_UNUSED(currentName);
    Q_UNUSED(text);
    Q_UNUSED(title);
    co_return QString();
}

AppDialog *buildRenameDialog(QWidget *context, QString currentName, QString text, QString title)
{
    Q_UNUSED(currentName);
    Q_UNUSED(text);
    auto *dialog = new AppDialog(context);
    dialog->setTitle(title);
    return dialog;
}

} // namespace velmar
