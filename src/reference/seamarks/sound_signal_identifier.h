#pragma once

#include "reference/seamarks/seamark_catalog.h"

#include <QCoroTask>

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class ReferenceCard;

// A round raised button of the sound input, 72 px across, showing a symbol or an icon.
class SoundInputButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 72;

    // `symbol` is drawn as text; an empty symbol shows the icon `iconName` instead.
    SoundInputButton(QString symbol, QString iconName, QWidget *parent = nullptr);

    [[nodiscard]] QString symbol() const { return m_symbol; }

    [[nodiscard]] QString iconName() const { return m_iconName; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QString m_iconName;
};

// "Identify sound signal": the user taps in the blasts of a heard signal (short, prolonged, or the bell) and
// the page lists the catalogue's sound signals that begin with it, the exact one marked.
class SoundSignalIdentifier : public QWidget
{
    Q_OBJECT

public:
    explicit SoundSignalIdentifier(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] bool isCatalogLoaded() const { return m_catalogLoaded; }

    [[nodiscard]] QString heardSequence() const { return m_heard; }

    // The display: the hint, the symbols of the heard blasts, or (for the bell) the bell icon.
    [[nodiscard]] QString displayHint() const;
    [[nodiscard]] QString displaySymbols() const;
    [[nodiscard]] bool displayShowsBell() const;

    // The input buttons in their row: short, prolonged, bell, backspace, clear. Empty until the catalogue
    // has loaded.
    [[nodiscard]] QList<SoundInputButton *> inputButtons() const { return m_buttons; }

    // The candidates shown, in order, with their cards, and the exact match's id (empty for none).
    [[nodiscard]] QStringList candidateIds() const { return m_candidateIds; }

    [[nodiscard]] QList<ReferenceCard *> candidateCards() const { return m_candidateCards; }

    [[nodiscard]] QString exactMatchId() const { return m_exactId; }

    // "Unknown signal sequence …" when no candidate is left, else an empty text.
    [[nodiscard]] QString unknownText() const;

    void addBlast(QChar letter);
    void setBell();
    void deleteLast();
    void clear();

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QCoro::Task<> loadCatalog();
    void showCatalog();
    void rebuild();
    void restyle();

    AppBar *m_appBar;
    QVBoxLayout *m_bodyLayout;
    QWidget *m_spinnerPage = nullptr;
    QWidget *m_display = nullptr;
    QLabel *m_displayHint = nullptr;
    QLabel *m_displayBell = nullptr;
    QWidget *m_displaySymbols = nullptr;
    QList<SoundInputButton *> m_buttons;
    QList<QLabel *> m_buttonCaptions;
    QWidget *m_divider = nullptr;
    QVBoxLayout *m_listHost = nullptr;
    QWidget *m_list = nullptr;
    QLabel *m_unknown = nullptr;
    QStringList m_candidateIds;
    QList<ReferenceCard *> m_candidateCards;
    QString m_exactId;

    bool m_catalogLoaded = false;
    QString m_heard;
    bool m_rebuildConnected = false;
};

} // namespace velmar
