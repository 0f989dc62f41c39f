#pragma once

#include <QCoroTask>

#include <QString>

namespace velmar
{

// What every user asks of the support team's side: whether they are a supporter, and whom to write to.
class SupportData
{
public:
    // Whether the signed-in user is a supporter. False without a signed-in user (nothing is asked). The answer
    // is kept for the user it was asked for, also a false caused by a failure, and reused while the same user
    // is signed in; another user asks again.
    static QCoro::Task<bool> supportIsSupporter();
    // The user id of the support contact; the empty text when there is none or on failure.
    static QCoro::Task<QString> supportContactUserId();

    // Tests only: forgets the cached answer.
    static void resetForTests();
};

} // namespace velmar
