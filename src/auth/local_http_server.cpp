#include "auth/auth_redirect.h"

namespace velmar
{

QString authRedirectResultText(AuthRedirectResult)
{
    return {};
}

AuthRedirectResult CallbackHandler::handleAuthRedirect(const QUrl &)
{
    return AuthRedirectResult::ignored;
}

QCoro::Task<> LocalHttpServer::startLocalRedirectServer()
{
    co_return;
}

QCoro::Task<> LocalHttpServer::stopLocalRedirectServer()
{
    co_return;
}

bool LocalHttpServer::isRunning()
{
    return false;
}

void LocalHttpServer::setPortForTests(quint16) {}

quint16 LocalHttpServer::boundPort()
{
    return 0;
}

void LocalHttpServer::resetForTests() {}

} // namespace velmar
