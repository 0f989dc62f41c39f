#pragma once

namespace velmar
{

// The ease-in-out curve of the application's animations: the cubic Bézier (0.42, 0, 0.58, 1), as the share
// of the way covered at the share `t` of the time (both 0…1; outside, the ends).
[[nodiscard]] double easeInOut(double t);

} // namespace velmar
