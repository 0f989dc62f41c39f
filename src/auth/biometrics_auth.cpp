/*
 * Answers whether the user can be, and just was, confirmed by biometrics. The questions go to one
 * process-wide facility held in platformSlot(), which setPlatform() can swap and platform() fills
 * on demand. An exception from the facility ends in a log line and a plain false, so callers need
 * no error handling of their own.
 */
#include "auth/biometrics_auth.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

namespace velmar
{
namespace
{

std::unique_ptr<BiometricPlatform> &platformSlot()
{
    static std::unique_ptr<BiometricPlatform> platform;
    return platform;
}

} // namespace

QCoro::Task<bool> UnavailableBiometricPlatform::canCheckBiometrics()
{
    co_return false;
}

QCoro::Task<bool> UnavailableBiometricPlatform::isDeviceSupported()
{
    co_return false;
}

QCoro::Task<QList<BiometricType>> UnavailableBiometricPlatform::getAvailableBiometrics()
{
    co_return QList<BiometricType>();
}

QCoro::Task<bool> UnavailableBiometricPlatform::authenticate(QString, BiometricAuthOptions)
{
    co_return false;
}

BiometricPlatform &BiometricsAuth::platform()
{
    std::unique_ptr<BiometricPlatform> &slot = platformSlot();
    // Also runs after setPlatform(nullptr): the emptied slot is filled again on the next call, so
    // the returned reference never comes from a null pointer.
    if (!slot) {
        slot = std::make_unique<UnavailableBiometricPlatform>();
    }
    return *slot;
}

void BiometricsAuth::setPlatform(std::unique_ptr<BiometricPlatform> platform)
{
    // The previous facility is destroyed here. authenticateWithBiometrics() keeps a reference to
    // it across its awaits, so swap only while no request is running.
    platformSlot() = std::move(platform);
}

QCoro::Task<bool> BiometricsAuth::checkAvailableBiometric()
{
    try {
        // The await has to stay inside the try; returning the inner task unawaited would let its
        // exception pass the handler.
        co_return co_await platform().canCheckBiometrics();
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("BiometricsAuth - checkAvailableBiometric: ")
                                            + errorText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<bool> BiometricsAuth::authenticateWithBiometrics()
{
    try {
        BiometricPlatform &facility = platform();
        if (!co_await facility.canCheckBiometrics()) {
            co_return false;
        }
        if (!co_await facility.isDeviceSupported()) {
            co_return false;
        }
        const QList<BiometricType> enrolled = co_await facility.getAvailableBiometrics();
        // One of face or strong is enough: {weak, strong} goes on to the prompt, while
        // {fingerprint, weak} ends here without asking the user.
        if (!enrolled.contains(BiometricType::face) && !enrolled.contains(BiometricType::strong)) {
            co_return false;
        }
        const BiometricAuthOptions options;
        auto request = facility.authenticate(AppState::instance().texts.useBiometricLogin, options);
        co_return co_await std::move(request);
    } catch (...) {
        AppState::instance().logger().error(QStringLiteral("BiometricsAuth - authenticateWithBiometrics: ")
                                            + errorText(std::current_exception()));
    }
    co_return false;
}

} // namespace velmar
