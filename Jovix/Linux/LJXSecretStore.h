#pragma once

#include "Jovix/JXSecretStore.h"

// The secret store over libsecret (the freedesktop.org Secret Service).
// Items use one schema of the product ("org.norvane.Packhall.Secret") with the
// string attributes service, account, server and port; only the attributes
// that are set are stored and matched.
//
// libsecret picks its backend from the environment: the Secret Service over
// D-Bus by default, or its file backend when SECRET_BACKEND=file (used by
// tests, with SECRET_FILE_TEST_PATH and SECRET_FILE_TEST_PASSWORD).
class LJXSecretStore : public IJXSecretStore {
public:
    EResult_t Lookup(const SJXSecretAttributes& attributes, SJXSecret& found) override;
    EResult_t Store(const SJXSecretAttributes& attributes, const std::string& label,
                    const std::string& secret) override;
    EResult_t Remove(const SJXSecretAttributes& attributes) override;
};
