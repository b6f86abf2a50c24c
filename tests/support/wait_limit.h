// How long a window test waits for one condition (a page loaded, a window shown, a process
// gone) before it fails. The limit only counts when something is broken: a condition that holds
// ends the wait at once. It is long because a web view's page process can start minutes late when
// every core is busy with other work, and a shorter limit then fails a test that is right.
#pragma once

namespace kvtest {

inline constexpr int kWaitLimitMs = 180000;

}  // namespace kvtest
