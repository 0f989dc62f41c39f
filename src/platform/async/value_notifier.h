#pragma once

#include <QObject>

namespace velmar
{

// The signal half of a value notifier (a template cannot carry signals itself).
class ValueNotifierSignals : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void changed();
};

// A value that tells its listeners when it changes; setting the value it already holds tells nobody.
template <typename T>
class ValueNotifier : public ValueNotifierSignals
{
public:
    explicit ValueNotifier(T initial = T())
        : m_value(std::move(initial))
    {
    }

    [[nodiscard]] const T &value() const { return m_value; }

    void setValue(T value)
    {
        if (value == m_value) {
            return;
        }
        m_value = std::move(value);
        Q_EMIT changed();
    }

private:
    T m_value;
};

} // namespace velmar
