#pragma once

#include <QCoroTask>

#include <QWidget>

namespace velmar
{

// Makes a signed-in user choose a new password; left only by a successful change, which opens the home screen.
class ChangePasswordScreen : public QWidget
{
    Q_OBJECT

public:
    explicit ChangePasswordScreen(QWidget *parent = nullptr);

    QCoro::Task<> submit();
};

} // namespace velmar
