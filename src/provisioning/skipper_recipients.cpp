/*
 * Narrows a crew list to the people to notify, in one pass.
 */
#include "provisioning/skipper_recipients.h"

namespace velmar
{

QStringList skipperRecipientIds(const QList<CrewData> &crew, const QString &currentUserId)
{
    QStringList ids;
    for (const CrewData &member : crew) {
        // The first eligible row of a user fixes the position; later ones are skipped.
        if (!(member.creator || member.coSkipper) || member.userId.isEmpty() || member.userId == currentUserId
            || ids.contains(member.userId)) {
            continue;
        }
        ids.append(member.userId);
    }
    return ids;
}

} // namespace velmar
