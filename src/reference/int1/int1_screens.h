#pragma once

#include "reference/int1/int1_catalog.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;
class Int1Card;

// The page frame the chart-symbol screens share: the app bar over a scrolling column on the page background.
class Int1Page : public QWidget
{
    Q_OBJECT

public:
    explicit Int1Page(QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // The rows of the column, in order.
    [[nodiscard]] QList<QWidget *> rows() const;

protected:
    // Builds the page's rows and app bar again from the catalogue and the texts.
    virtual void redraw() = 0;
    void clearRows();
    void addRow(QWidget *row);

    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    AppBar *m_appBar;
    HelpButton *m_help;

private:
    QVBoxLayout *m_column;
    bool m_rebuildConnected = false;
};

// One section: its plates, the heading "Chart symbols" when there are plates, then its symbols; a symbol opens
// its screen.
class Int1SectionScreen : public Int1Page
{
    Q_OBJECT

public:
    explicit Int1SectionScreen(QString letter, QWidget *parent = nullptr);

    [[nodiscard]] QString letter() const { return m_letter; }

protected:
    void redraw() override;

private:
    QString m_letter;
};

// One symbol: its picture (or "No illustration"), its section, its explanation and the source line.
class Int1SymbolScreen : public Int1Page
{
    Q_OBJECT

public:
    explicit Int1SymbolScreen(Int1Symbol symbol, QWidget *parent = nullptr);

    [[nodiscard]] const Int1Symbol &symbol() const { return m_symbol; }

protected:
    void redraw() override;

private:
    Int1Symbol m_symbol;
};

// A picture that zooms from fitting the widget up to eight times and pans while zoomed: mouse wheel (around
// the pointer) and drag, or the keys + and − and the arrow keys.
class Int1ZoomView : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMaxZoom = 8.0;

    explicit Int1ZoomView(QImage image, QWidget *parent = nullptr);

    [[nodiscard]] double zoom() const { return m_zoom; }

    // The picture's offset from the centred position, in widget pixels.
    [[nodiscard]] QPointF pan() const { return m_pan; }

    // Zooms to `zoom` (clamped to 1 … 8) keeping the picture point under `anchor` in place.
    void zoomAt(double zoom, QPointF anchor);
    void panBy(QPointF delta);

    // Where the picture is drawn now.
    [[nodiscard]] QRectF pictureRect() const;

    [[nodiscard]] const QImage &image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] QRectF fittedRect() const;
    void clampPan();

    QImage m_image;
    double m_zoom = 1.0;
    QPointF m_pan;
    std::optional<QPointF> m_dragFrom;
};

// A plate on a white page, zoomable and pannable; the app bar shows its caption and no help button.
class Int1PlateViewer : public QWidget
{
    Q_OBJECT

public:
    explicit Int1PlateViewer(Int1Plate plate, QWidget *parent = nullptr);

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    [[nodiscard]] Int1ZoomView *view() const { return m_view; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    Int1Plate m_plate;
    AppBar *m_appBar;
    Int1ZoomView *m_view;
};

// The chart abbreviations with a search in the app bar; an abbreviation linked to a known symbol opens it.
class Int1AbbreviationsScreen : public Int1Page
{
    Q_OBJECT

public:
    explicit Int1AbbreviationsScreen(QWidget *parent = nullptr);

    [[nodiscard]] bool searchMode() const { return m_searchMode; }

    [[nodiscard]] QString query() const { return m_query; }

    [[nodiscard]] QLineEdit *searchField() const { return m_field; }

    [[nodiscard]] QToolButton *searchButton() const { return m_searchButton; }

    [[nodiscard]] QLabel *titleLabel() const { return m_title; }

    // Opens or closes the search; both ways the query and the field are emptied.
    void toggleSearch();

protected:
    void redraw() override;

private:
    void redrawList();
    void restyleBar();

    bool m_searchMode = false;
    QString m_query;
    QStackedWidget *m_titleStack;
    QLabel *m_title;
    QLineEdit *m_field;
    QToolButton *m_searchButton;
};

} // namespace velmar
