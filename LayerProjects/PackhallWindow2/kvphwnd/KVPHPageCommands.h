#pragma once
// Page commands whose work lives outside the dispatcher: the account flows
// and the about and proxy preferences data. The account flows run on the
// main thread, posted there by the dispatcher.

#include <string>

// Account change from the page: e-mail and password typed in, the update
// checker's report back, and the account web site.
void preferences_sync_ok(const std::string& login, const std::string& password);
void preferences_sync_callback();
void sync_to_account();

// The about box and the proxy form as compact JSON objects, and storing the
// proxy form the page sends back.
std::string AboutInfoJson();
std::string PreferencesDataJson();
void StorePreferencesDataJson(const std::string& json);
