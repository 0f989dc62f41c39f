#pragma once

#include <QCoroTask>

#include <QList>
#include <QString>

#include <memory>

namespace velmar
{

// The kinds of enrolled biometrics a platform reports.
enum class BiometricType { face, fingerprint, iris, strong, weak };

// How an authentication request is made.
struct BiometricAuthOptions {
    bool biometricOnly = true;        // no fall-back to the device's PIN or password
    bool useErrorDialogs = false;     // no error dialogs of the platform's own
    bool stickyAuth = false;          // not kept alive while the application is in the background
    bool sensitiveTransaction = true; // the request confirms a sensitive action
};

// The platform's biometric authentication facility. Any operation may fail with an exception; the callers
// count that as a negative answer.
class BiometricPlatform
{
public:
    virtual ~BiometricPlatform() = default;
    virtual QCoro::Task<bool> canCheckBiometrics() = 0;
    virtual QCoro::Task<bool> isDeviceSupported() = 0;
    virtual QCoro::Task<QList<BiometricType>> getAvailableBiometrics() = 0;
    virtual QCoro::Task<bool> authenticate(QString localizedReason, BiometricAuthOptions options) = 0;
};

// The desktop has no biometric facility the application can use: every question is answered "no".
class UnavailableBiometricPlatform : public BiometricPlatform
{
public:
    QCoro::Task<bool> canCheckBiometrics() override;
    QCoro::Task<bool> isDeviceSupported() override;
    QCoro::Task<QList<BiometricType>> getAvailableBiometrics() override;
    QCoro::Task<bool> authenticate(QString localizedReason, BiometricAuthOptions options) override;
};

// Biometric confirmation of the stored sign-in password. Neither operation fails outward: every error is
// logged at error level and counts as "no".
class BiometricsAuth
{
public:
    // Whether biometrics can be checked on this device.
    static QCoro::Task<bool> checkAvailableBiometric();
    // True only when the user passed a biometric check just now.
    static QCoro::Task<bool> authenticateWithBiometrics();

    // The facility in use; created on first use (the desktop's, which answers "no").
    [[nodiscard]] static BiometricPlatform &platform();
    // Replaces the facility (tests); null restores the desktop's.
    static void setPlatform(std::unique_ptr<BiometricPlatform> platform);
};

} // namespace velmar
