#pragma once

// The user's secret store: passwords and other secrets kept by the desktop's
// secret service rather than in any file of ours.
//
// A secret is found by a small set of attributes. A generic password (the
// account password, the proxy password of the preferences) is named by its
// service and account; an internet password (proxy credentials) by the server
// host and port, and carries the account name. Every text is UTF-8.
//
// There is no plain-text fallback: when no secret service answers, nothing is
// stored and the caller is told so through eSecretUnavailable.

#include <memory>
#include <string>

struct SJXSecretAttributes {
    std::string service;    // generic password: the service name
    std::string account;    // the account (user) name
    std::string server;     // internet password: the host name
    unsigned int port = 0;  // internet password: the port; 0 for none

    // True when no attribute is set. Such a set matches every secret and is
    // refused by every operation.
    bool IsEmpty() const { return service.empty() && account.empty() && server.empty() && port == 0; }
};

// One secret found by a look-up: the account attribute it was stored with and
// the secret itself.
struct SJXSecret {
    std::string account;
    std::string secret;
};

class IJXSecretStore {
public:
    enum EResult_t {
        eSecretOk = 0,           // found, stored or removed
        eSecretNotFound = 1,     // the service answered, but holds no such secret
        eSecretUnavailable = 2,  // no secret service answered (or the attributes were empty)
    };

    virtual ~IJXSecretStore() = default;

    // Finds the first secret whose attributes include every attribute that is
    // set in `attributes` (unset ones match anything).
    virtual EResult_t Lookup(const SJXSecretAttributes& attributes, SJXSecret& found) = 0;

    // Stores `secret` under exactly these attributes, replacing a secret that
    // has the same attributes. `label` is the text the desktop's keyring
    // manager shows for the item; it must not contain the secret.
    virtual EResult_t Store(const SJXSecretAttributes& attributes, const std::string& label,
                            const std::string& secret) = 0;

    // Removes every secret whose attributes include the set ones.
    // eSecretNotFound when there was none.
    virtual EResult_t Remove(const SJXSecretAttributes& attributes) = 0;

    // The process-wide store: the desktop's secret service unless another
    // store was installed with SetInstance.
    static std::shared_ptr<IJXSecretStore> GetInstance();

    // Installs `store` as the process-wide store (null goes back to the
    // desktop's secret service) and returns the store that was installed.
    static std::shared_ptr<IJXSecretStore> SetInstance(std::shared_ptr<IJXSecretStore> store);
};
