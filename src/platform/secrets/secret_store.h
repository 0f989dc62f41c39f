#pragma once

#include <QCoroTask>

#include <QString>

#include <optional>

namespace velmar
{

// The encrypted secret store: values are kept by the desktop's secret service, never in our own files.
// Every operation is asynchronous; failures are values, never exceptions.
class SecretStore
{
public:
    // `service` groups this application's secrets in the keyring.
    explicit SecretStore(QString service = QStringLiteral("velmar"));

    [[nodiscard]] QString service() const { return m_service; }

    // The stored value, or nothing when the key is absent or the secret service failed; `errorOut`, when
    // given, receives the service's error text on failure (empty when the key is simply absent).
    QCoro::Task<std::optional<QString>> read(QString key, QString *errorOut = nullptr) const;
    [[nodiscard]] QCoro::Task<bool> write(QString key, QString value) const;
    // Removing an absent key counts as success.
    [[nodiscard]] QCoro::Task<bool> remove(QString key) const;

private:
    QString m_service;
};

} // namespace velmar
