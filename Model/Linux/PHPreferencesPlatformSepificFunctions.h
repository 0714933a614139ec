#pragma once

// The file format of the preferences: the per-user profile
// $XDG_CONFIG_HOME/Norvane/UserProfile.plist (mode 0600, in a folder of the
// user's own with mode 0700), the system-wide
// <all-users folder>/Norvane/UV.plist with the installation id and value, and
// the two passwords in the user's secret store. Property lists are XML,
// written whole to a temporary file that then replaces the old one. These
// functions work only through the preferences interface.

#include "Model/PreferencesManager/IPreferencesManager.h"

#include <boost/filesystem/path.hpp>

namespace Packhall {

void LoadUserProfile(IPreferencesManager* preferences);
void LoadKVTollace3(IPreferencesManager* preferences);
void LoadUValue(IPreferencesManager* preferences);
void LoadInstallType(IPreferencesManager* preferences);
void WriteUserProfile(IPreferencesManager* preferences);
bool WriteUValue(IPreferencesManager* preferences);

// Where the two property lists live.
boost::filesystem::path GetUserProfilePath();
boost::filesystem::path GetUValuePath();

// Secret-store names of the two passwords.
inline constexpr const char* kPreferencesSecretService = "Kestrova Packhall";
inline constexpr const char* kAccountPasswordSecretAccount = "account password";
inline constexpr const char* kProxyPasswordSecretAccount = "proxy password";

} // namespace Packhall
