#pragma once

#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"

#include <QCoroTask>

#include <QImage>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;
class QScrollArea;

namespace velmar
{

class AppBar;
class DiaryShareCard;
class HelpButton;

// Pushes the share screen of a diary entry over `context` and completes when it has closed. `pictures` are
// the gallery records of the entry's `pictureIds` in that order (ids without a gallery picture left out);
// the screen shows the first four. The screen changes nothing in the entry and writes nothing to the backend.
QCoro::Task<>
openDiaryShare(QWidget *context, CruisesData cruise, DiaryEntriesData entry, QList<PicturesData> pictures);

// The preview of a diary entry's share card, shrunk to the width it is given when that is narrower than the
// card and centred otherwise. It paints the card through the same routine that renders the shared picture.
class DiaryShareCardView : public QWidget
{
    Q_OBJECT

public:
    explicit DiaryShareCardView(QWidget *parent = nullptr);
    ~DiaryShareCardView() override;

    void setCard(std::shared_ptr<const DiaryShareCard> card);

    [[nodiscard]] const DiaryShareCard *card() const { return m_card.get(); }

    // The factor the card is drawn at (1 when it fits).
    [[nodiscard]] qreal scale() const;

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }

    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::shared_ptr<const DiaryShareCard> m_card;
};

// Turns one diary entry into a post for social media: the card of up to four of its pictures and its texts
// as a preview, and "Share", which saves the card as a PNG 1080 pixels wide, copies a caption with hashtags
// to the clipboard and offers to save the PNG where the user wants it (the desktop has no share sheet).
class DiaryShareScreen : public QWidget
{
    Q_OBJECT

public:
    DiaryShareScreen(CruisesData cruise,
                     DiaryEntriesData entry,
                     QList<PicturesData> pictures,
                     QWidget *parent = nullptr);
    ~DiaryShareScreen() override;

    // The caption of `entry` for the app state's brand.
    [[nodiscard]] static QString caption(const DiaryEntriesData &entry);

    // The pictures are decoded (also when none could be).
    [[nodiscard]] bool ready() const { return m_ready; }

    [[nodiscard]] bool sharing() const { return m_sharing; }

    // The decoded pictures, in the entry's order; at most four.
    [[nodiscard]] const QList<QImage> &images() const { return m_images; }

    // The card as shown; null until ready.
    [[nodiscard]] const DiaryShareCard *shareCard() const;

    [[nodiscard]] DiaryShareCardView *cardView() const { return m_cardView; }

    [[nodiscard]] QPushButton *shareButton() const { return m_shareButton; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // Renders the card at pixel ratio 3 and writes it as "diary_<id>.png" into the application's private
    // temporary folder, puts the caption on the clipboard with a notice, and then asks where to save a copy.
    // Does nothing while a share runs or before the pictures are ready. A failure is logged and ends the share.
    QCoro::Task<> _share();

Q_SIGNALS:
    // The pictures are decoded and the card is shown.
    void imagesLoaded();
    // A share has ended (also one that failed or was refused).
    void shareFinished();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _loadImages();
    void _buildCard();
    void retranslate();
    void refreshBody();
    void restyle();

    CruisesData m_cruise;
    DiaryEntriesData m_entry;
    QList<PicturesData> m_pictures;
    QList<QImage> m_images;
    bool m_ready = false;
    bool m_sharing = false;
    bool m_rebuildConnected = false;
    std::shared_ptr<const DiaryShareCard> m_card;

    AppBar *m_appBar;
    HelpButton *m_help;
    QWidget *m_progress;
    QScrollArea *m_scroll;
    DiaryShareCardView *m_cardView;
    QPushButton *m_shareButton;
};

} // namespace velmar
