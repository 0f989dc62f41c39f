#include "auth/change_password_screen.h"

namespace velmar
{

ChangePasswordScreen::ChangePasswordScreen(QWidget *parent)
    : QWidget(parent)
{
}

QCoro::Task<> ChangePasswordScreen::submit()
{
    co_return;
}

} // namespace velmar
