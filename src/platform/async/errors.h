#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace velmar
{

// Base of the application's own exceptions. Carries a display text and the call stack at the point of
// construction, so that failure handlers can report both.
class AppError : public std::runtime_error
{
public:
    explicit AppError(const QString &text);

    [[nodiscard]] QString text() const { return m_text; }

    [[nodiscard]] QString stackTrace() const { return m_stack; }

    // Whether the failure is that no answer arrived: the host was not found, the connection failed or the
    // request timed out. Such failures are expected while offline; everything else is not.
    [[nodiscard]] virtual bool isNetworkFailure() const { return false; }

private:
    QString m_text;
    QString m_stack;
};

// A request that got no answer: the host was not found, the connection failed or it timed out. The text is
// the network's reason.
class NetworkError : public AppError
{
public:
    using AppError::AppError;

    [[nodiscard]] bool isNetworkFailure() const override { return true; }
};

// Raised by withTimeout when the wrapped operation did not finish in time. Its text is
// "TimeoutError: " followed by the label.
class TimeoutError : public AppError
{
public:
    explicit TimeoutError(const QString &label);

    [[nodiscard]] QString label() const { return m_label; }

private:
    QString m_label;
};

// The display text of any exception: AppError's text, a std::exception's what(), or a generic text.
[[nodiscard]] QString errorText(const std::exception_ptr &error);

// Whether `error` is an AppError that reports a network failure (see AppError::isNetworkFailure).
[[nodiscard]] bool isNetworkFailure(const std::exception_ptr &error);

// The recorded call stack of an AppError; other exceptions carry none and give an empty text.
[[nodiscard]] QString errorStackTrace(const std::exception_ptr &error);

// The current call stack as text, one frame per line.
[[nodiscard]] QString currentStackTrace(int skipFrames = 1);

} // namespace velmar
