#pragma once

#include <QWidget>

namespace velmar
{

class AppBar;
class LogViewerWidget;
class Logger;

// The page of the application log: the app bar with a copy action over the log viewer, in the colours
// and texts of the application. Escape closes it, as the back button does.
class LogViewerScreen : public QWidget
{
    Q_OBJECT

public:
    explicit LogViewerScreen(Logger &logger, QWidget *parent = nullptr);

    [[nodiscard]] LogViewerWidget *viewer() const { return m_viewer; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void restyle();

    AppBar *m_appBar;
    LogViewerWidget *m_viewer;
    bool m_rebuildConnected = false;
};

// Pushes the viewer of the application logger over the page of `context` with the shared page
// transition. It lists the entries of the current run, also those from before it was opened.
void openLogViewer(QWidget *context);

} // namespace velmar
