#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>

class QLabel;
class QTimer;

namespace velmar
{

class Logger;
struct LogEntry;

// Shows a short on-screen alert over `host` for every error (and every handled exception) written to the
// logger after the overlay was created. The alert carries a title and the entry's text and fades after a
// few seconds or on a click.
class ErrorAlertOverlay : public QFrame
{
    Q_OBJECT

public:
    struct Options {
        QString title;
        bool alertOnErrors = true;
        bool alertOnExceptions = true;
        int visibleMs = 5000;
    };

    ErrorAlertOverlay(Logger &logger, Options options, QWidget *host);

    [[nodiscard]] QString shownText() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void onEntry(const LogEntry &entry);
    void place();

    Options m_options;
    QLabel *m_title;
    QLabel *m_text;
    QTimer *m_hideTimer;
};

} // namespace velmar
