#pragma once

#include "logbook/sailing_certificate.h"

#include <QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// The seams of the career screen; production leaves them all empty.
struct SailingCareerOptions {
    // SailingCertificate::sailingCertificatesLoad's contract.
    std::function<QCoro::Task<QList<SailingCertificate>>(QPointer<QWidget> context, QString userId)> loadCertificates;
    // SailingCertificate::sailingCertificateDelete's contract (raises on failure).
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString certificateId)> deleteCertificate;
    // The certificate editor on `certificate`, edited in place; true when it saved.
    std::function<QCoro::Task<bool>(QWidget *context, SailingCertificate *certificate)> openEditor;
    // The "Create mile book" action over the screen (createMileBook's contract).
    std::function<QCoro::Task<>(QWidget *screen)> createMileBook;
};

// The signed-in user's sailing certificates and licences: a card per certificate in list order, opened in
// the certificate editor by a tap, deleted after a question; "+" adds one at the end of the list, the PDF
// button creates the mile book. The list is read after the screen is shown and after every save and delete.
class SailingCareerScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SailingCareerScreen(SailingCareerOptions options = {}, QWidget *parent = nullptr);
    ~SailingCareerScreen() override;

    // ---- What the controls run ----

    // Reads the signed-in user's certificates and shows them; `loaded` is set once a read has ended.
    QCoro::Task<> _loadCertificates();
    // A new certificate after the highest listed position, in the editor; reloads when it was saved.
    QCoro::Task<> _addCertificate();
    // The certificate at `index` in the editor; reloads when it was saved.
    QCoro::Task<> _openCertificate(int index);
    // Asks, deletes the certificate at `index` and reloads the list, also when the delete failed (the
    // list then shows what is stored).
    QCoro::Task<> _deleteCertificate(int index);
    QCoro::Task<> _createMileBook();

    // ---- What the screen shows ----

    [[nodiscard]] const QList<SailingCertificate> &certificates() const { return m_certificates; }

    [[nodiscard]] bool loaded() const { return m_loaded; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QToolButton *addButton() const { return m_addButton; }

    [[nodiscard]] QToolButton *mileBookButton() const { return m_mileBookButton; }

    // The text shown while the list is empty after a load; hidden otherwise.
    [[nodiscard]] QLabel *emptyLabel() const { return m_empty; }

    // One card per certificate, in list order.
    [[nodiscard]] const QList<QWidget *> &certificateCards() const { return m_cards; }

    // The texts of the card at `index`, top to bottom: the name (or "Name"), then its detail lines.
    [[nodiscard]] QStringList cardTexts(int index) const;

    [[nodiscard]] QToolButton *deleteButton(int index) const;

Q_SIGNALS:
    // A load has ended (also one that failed) and the list shows its result.
    void certificatesLoaded();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void retranslate();
    void restyle();
    [[nodiscard]] QString userId() const;

    SailingCareerOptions m_options;
    QList<SailingCertificate> m_certificates;
    bool m_loaded = false;
    bool m_busy = false;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    HelpButton *m_help;
    QToolButton *m_addButton = nullptr;
    QToolButton *m_mileBookButton = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_cardsLayout = nullptr;
    QList<QWidget *> m_cards;
};

// Pushes the career screen over `context` and completes when it has closed.
QCoro::Task<> openSailingCareer(QWidget *context);

} // namespace velmar
