#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QSlider;

namespace velmar
{

// The swing radius of the anchor watch in whole metres: a labelled three-digit input with the unit after it,
// and a slider below in steps of 1 m. Both change the value, which always lies in minimum … maximum. While
// the user types, a number out of range is limited for the value but the text stays as typed until the input
// is finished (Enter or a press anywhere else), when it shows the value again; text that is no number is
// ignored. Every change of the value by the user reaches `onChanged`. Enter in the input finishes it and
// signals submitted().
class AnchorRadiusField : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinRadius = 3;
    static constexpr int kMaxRadius = 150;
    static constexpr int kInputWidth = 80;

    AnchorRadiusField(int value,
                      std::function<void(int)> onChanged,
                      int minimum = kMinRadius,
                      int maximum = kMaxRadius,
                      QWidget *parent = nullptr);
    ~AnchorRadiusField() override;

    [[nodiscard]] int value() const { return m_value; }

    [[nodiscard]] int minimum() const { return m_minimum; }

    [[nodiscard]] int maximum() const { return m_maximum; }

    [[nodiscard]] QLineEdit *input() const { return m_input; }

    [[nodiscard]] QSlider *slider() const { return m_slider; }

    // The slider's label: the value and " m".
    [[nodiscard]] QString sliderLabel() const;

Q_SIGNALS:
    // Enter was pressed in the input, after the input was finished.
    void submitted();

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTextEdited(const QString &text);
    void onSliderMoved(int value);
    // Shows the value in the input when the typed text says something else.
    void finishInput();
    void setSliderQuietly(int value);
    void placeBubble();
    void applyStyle();
    void retranslate();

    std::function<void(int)> m_onChanged;
    int m_minimum;
    int m_maximum;
    int m_value;
    QLabel *m_label = nullptr;
    QWidget *m_inputFrame = nullptr;
    QLineEdit *m_input = nullptr;
    QLabel *m_unit = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_bubble = nullptr;
    bool m_watchingPresses = false;
};

} // namespace velmar
