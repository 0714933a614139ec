#pragma once
// Notices of the menu-bar agent for programs without a window: each writes
// a balloon document of its own,
// "custom_balloon.<time>.<process>.<count>.phdx", into the user's own notice
// folder (whole, by renaming a finished temporary file into place) and
// starts the menu-bar agent, which reads the notices in name order (oldest
// first), shows them, removes them and opens a notice's address when it is
// clicked. A failure to write the document or to start the agent is not
// reported.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <cstddef>

namespace Packhall {

// At most this many notices wait for the agent; the oldest give way.
inline constexpr std::size_t kMaxWaitingNotices = 50;

void ShowOfflineModeBalloon();
// verb: what did not fit, such as "downloading" or "installing".
void ShowDriveSpaceErrorBallon(const PHClientTypes::Result_t& result, CJXString verb);
void ShowBadAuthorizationBalloon(const PHClientTypes::Result_t& result);
void ShowMistypedAuthorizationBalloon(const PHClientTypes::Result_t& result);
void ShowNetworkForbiddenErrorBalloon(const PHClientTypes::Result_t& result);
void ShowNetworkErrorBalloon(const PHClientTypes::Result_t& result);
// "The account was not accepted." with why; a click opens nothing.
void ShowAccountNotAcceptedBalloon(const CJXString& why);
// "Downloads cancelled." with why (no account is set); a click opens the
// window's account page.
void ShowNoAccountBalloon(const CJXString& why);
void ShowCustomBalloon(const PHClientTypes::Result_t& result, const CJXString& title, const CJXString& text);

} // namespace Packhall
