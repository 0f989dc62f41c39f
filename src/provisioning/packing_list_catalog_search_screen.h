#pragma once

#include "app/widgets/dialogs.h"
#include "provisioning/packing_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QMetaType>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;

// One catalogue list in the search result: a globe for a shared list, then its name, on a rounded card. A
// click, or Enter or Space while it has the keyboard focus, taps it.
class PackingCatalogResultCard : public QWidget
{
    Q_OBJECT

public:
    explicit PackingCatalogResultCard(PackingListCatalogData header, QWidget *parent = nullptr);

    [[nodiscard]] const PackingListCatalogData &header() const { return m_header; }

    [[nodiscard]] QLabel *nameLabel() const { return m_name; }

    // Null for a list that is not shared.
    [[nodiscard]] QLabel *sharedIcon() const { return m_shared; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    PackingListCatalogData m_header;
    QLabel *m_shared = nullptr;
    QLabel *m_name;
    bool m_hovered = false;
};

// Picks one packing catalogue list: a search field over the lists it was given. Every change of the text
// searches the catalogue again (own lists, then the others' shared ones); tapping a list loads it with its
// items and closes the dialog with it. A load that fails says so and leaves the dialog open; the close button
// and every other dismissal close it without a list.
class PackingListCatalogSearchScreen : public AppDialog
{
    Q_OBJECT

public:
    PackingListCatalogSearchScreen(QWidget *context, QList<PackingListCatalogData> headers);

    [[nodiscard]] AppTextFormField *searchField() const { return m_search; }

    [[nodiscard]] QToolButton *refreshButton() const { return m_refresh; }

    [[nodiscard]] QToolButton *closeButton() const { return m_closeButton; }

    [[nodiscard]] QList<PackingCatalogResultCard *> cards() const { return m_cards; }

    // The lists shown now.
    [[nodiscard]] const QList<PackingListCatalogData> &results() const { return m_results; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> search(QString text);
    QCoro::Task<> choose(QString listId);
    void showResults(QList<PackingListCatalogData> results);
    void retranslate();

    AppTextFormField *m_search;
    QToolButton *m_refresh;
    QWidget *m_list;
    QVBoxLayout *m_listColumn;
    QList<PackingCatalogResultCard *> m_cards;
    QToolButton *m_closeButton;
    QList<PackingListCatalogData> m_results;
    // Only the answer to the latest search is shown.
    int m_searchRound = 0;
    bool m_loading = false;
};

// Opens the dialog over `context` with the given headers; completes with the chosen list and its items, or
// nothing when it was closed without one.
QCoro::Task<std::optional<PackingListCatalogData>> showPackingListCatalogSearch(QWidget *context,
                                                                                QList<PackingListCatalogData> headers);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::PackingListCatalogData)
