#pragma once

#include <QCoroTask>

#include <QList>
#include <QPair>
#include <QPixmap>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class AppTextFormField;

// The frame the account pages outside the home screen share (change password, registration, password
// recovery, e-mail change): the brand's sign-in picture behind everything (or, where the brand has none, its
// colour with the faint logo), the app bar, and one card centred in a column that scrolls, all inside the
// loading-overlay host. A page derives from it, fills cardLayout(), sets its texts in retranslate() (which
// runs again on every language change) and styles its controls in restyle() (which runs again after every
// rebuild of the root window).
class AuthPage : public QWidget
{
    Q_OBJECT

public:
    // The fewest characters a new password may have (after trimming).
    static constexpr int kMinimumPasswordLength = 6;

    // What is wrong with a new password and its repetition (both trimmed): too short first, then not the
    // same; nothing when the pair can be used.
    [[nodiscard]] static std::optional<QString> newPasswordProblem(const QString &password, const QString &repeat);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] QFrame *card() const { return m_card; }

protected:
    // `name` becomes the page's object name; the card and its scroll area are named after it.
    AuthPage(const QString &name, int cardMaxWidth, QWidget *parent = nullptr);

    [[nodiscard]] QVBoxLayout *cardLayout() const { return m_cardLayout; }

    // The page's own texts; the constructor of the page calls it once, every language change again.
    virtual void retranslate() {}

    // The page's own colours and sizes; the frame's are done before it is called.
    virtual void restyle() {}

    // Re-reads colours and sizes of the frame and the page (after a theme change or a resize of the root).
    void restyleAll();

    // Whether the page is still shown: inside a navigator, still on its stack (always true outside one).
    [[nodiscard]] bool isOpen() const;
    // Closes the page in its navigator; nothing outside one.
    void closePage();
    // After a failed request: hides the loading overlay and, while the page is still open, shows `lead`
    // followed by the error's text under "Unfortunately an error occurred".
    QCoro::Task<> showFailure(QString lead, std::exception_ptr failure);
    // Raises an AppError when an answer of the auth service names no user (`userId` empty), so that the
    // request's showFailure reports it rather than the button doing nothing.
    static void requireAnsweredUser(const QString &userId);

    // A one-line password input labelled `label` with its eye button (out of the Tab chain), both hiding the
    // text at first; Enter in it runs `onSubmitted`.
    AppTextFormField *passwordInput(const QString &label, QToolButton **eye, std::function<void()> onSubmitted);
    // A one-line input labelled `label` with the frame's line look.
    AppTextFormField *textInput(const QString &label, std::function<void()> onSubmitted = {});
    // The card's main button: filled in the accent colour, with the icon `mdiName` before its text.
    QPushButton *accentButton(const QString &objectName);
    void styleAccentButton(QPushButton *button, QStringView mdiName);
    // The round badge with `mdiName` in the accent colour that heads a card.
    void styleBadge(QLabel *badge, QStringView mdiName);
    // The card's lead text: larger and semi-bold in the text colour.
    void styleLeadText(QLabel *label);
    // A word-wrapped label across the card's whole width: it keeps the height its lines need at the card's
    // width (a label does not learn its width before it is laid out).
    void addFullWidthText(QLabel *label);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void restyleFrame();
    void fitFullWidthTexts();
    void toggleHidden(AppTextFormField *field, QToolButton *eye);

    AppBar *m_appBar = nullptr;
    QFrame *m_card = nullptr;
    QVBoxLayout *m_cardLayout = nullptr;
    QList<QPair<AppTextFormField *, QToolButton *>> m_passwordInputs;
    QList<QLabel *> m_fullWidthTexts;
    QPixmap m_background; // the brand's sign-in picture, or null when the brand has none
    QPixmap m_logo;       // drawn on the brand colour when there is no sign-in picture
    int m_cardMaxWidth;
    bool m_rebuildConnected = false;
};

} // namespace velmar
