#pragma once
// Notices of the menu-bar agent for programs without a window: each writes
// the balloon document "custom_balloon.phdx" into the News folder (whole, by
// renaming a finished temporary file into place) and starts the menu-bar
// agent, which shows it and opens its address when it is clicked.
// A failure to write the document or to start the agent is not reported.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

namespace Packhall {

void ShowOfflineModeBalloon();
// verb: what did not fit, such as "downloading" or "installing".
void ShowDriveSpaceErrorBallon(const PHClientTypes::Result_t& result, CJXString verb);
void ShowBadAuthorizationBalloon(const PHClientTypes::Result_t& result);
void ShowMistypedAuthorizationBalloon(const PHClientTypes::Result_t& result);
void ShowNetworkForbiddenErrorBalloon(const PHClientTypes::Result_t& result);
void ShowNetworkErrorBalloon(const PHClientTypes::Result_t& result);
// "The account was not accepted." with why; a click opens nothing.
void ShowAccountNotAcceptedBalloon(const CJXString& why);
void ShowCustomBalloon(const PHClientTypes::Result_t& result, const CJXString& title, const CJXString& text);

} // namespace Packhall
