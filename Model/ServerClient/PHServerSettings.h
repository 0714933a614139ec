#pragma once

// Where the catalogue server is and which account the programs use for it.
//
// These values belong to the installation, not to the code: they are read at
// run time from a settings file. The file is found, in order, at the path in
// the environment variable PACKHALL_SERVER_SETTINGS, at
// $XDG_CONFIG_HOME/Norvane/Packhall/server.conf, and at
// /etc/Norvane/Packhall/server.conf below the system root.
//
// The settings file holds "name = value" lines ("#" starts a comment line):
//   catalogue-origin = https://host[:port]    the catalogue server
//   helpdesk-origin  = https://host[:port]    the help-desk server
//   website-origin   = https://host[:port]    the maker's web site (news)
//   account-origin   = https://host[:port]    the account web site
//   account-file     = path                   the account file (default:
//                                             "server-account" beside the
//                                             settings file; relative paths
//                                             are taken from that folder)
//   ca-file          = path                   extra trusted CA certificates
//                                             (PEM), for a private server
//   page-prefix      = https://host[:port]/[path/]  the address under which
//                                             the window application's pages
//                                             live (default: the web site's
//                                             origin, else the catalogue
//                                             origin, followed by "/")
//   browser-program  = path                   the browser the window
//                                             application drives (default:
//                                             /usr/bin/chromium)
//   remote-debugging-port = number            opens the browser's debugging
//                                             port on 127.0.0.1 (default: none;
//                                             an open port lets any local
//                                             process drive the window)
//   exchange-time-limit = seconds             the longest one exchange with a
//                                             server may take whose size is
//                                             not known beforehand (a
//                                             document, a report; default
//                                             600, at most 86400); a package
//                                             gets more by its length
// The settings file is used only when it is a regular file that belongs to
// the user or to root and that no one else may write (mode 0644 or
// stricter): it decides where requests go and which certificates are
// trusted. The account file holds "login = ..." and "password = ..." lines. Because it
// holds a secret it is used only when it is a regular file (not a link) that
// belongs to the user running the program (or to root) and that nobody else
// may read or write (mode 0600 or stricter), or, for every user of the
// machine, one that belongs to root and to the product's group (the group of
// the shared product folder the install made) and that besides root only
// that group may read (mode 0640 or stricter). Otherwise the account stays
// empty, and why is logged and kept for the user (accountProblem).
//
// Origins must be https addresses of a host with an optional port and
// nothing after it; anything else leaves the origin empty, so no request is
// sent to it.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

namespace Packhall {

struct SPHServerSettings {
    CJXString catalogueOrigin;  // "https://host[:port]", or empty
    CJXString helpDeskOrigin;   // "https://host[:port]", or empty
    CJXString websiteOrigin;    // "https://host[:port]", or empty
    CJXString accountOrigin;    // "https://host[:port]", or empty
    CJXString login;            // server account, empty when none could be read
    CJXString password;
    // Why the account file could not be used, worded for the user: which
    // file and why, and what it must be. Empty when it was read or does not
    // exist.
    CJXString accountProblem;
    CJXString accountFile;      // the account file the settings name (read or not)
    CJXString caFile;           // extra trusted CA file, empty for the system's CAs only
    CJXString pagePrefix;       // "https://host[:port]/[path/]", or empty
    CJXString browserProgram{L"/usr/bin/chromium"};
    unsigned remoteDebuggingPort = 0; // 0: no debugging port
    unsigned exchangeTimeLimitSeconds = 600;

    // The host (with its port, when the origin names one) of the catalogue
    // origin: "catalogue.example:8443". Empty without an origin.
    CJXString CatalogueHost() const;
};

class PHServerSettings {
public:
    // Name of the environment variable that names the settings file.
    static constexpr const char* kSettingsVariable = "PACKHALL_SERVER_SETTINGS";

    // The settings file that Read() uses (see above); empty when none exists.
    static boost::filesystem::path FindSettingsFile();

    // Reads the settings file found by FindSettingsFile(). Missing files give
    // empty values. Each call reads the files anew.
    static SPHServerSettings Read();
    // Reads one settings file.
    static SPHServerSettings ReadFile(const boost::filesystem::path& settingsFile);

    // What the programs need from the settings: the catalogue server, or the
    // address of the window's pages.
    enum class ENeed_t { eCatalogue, ePages };
    // Why the settings found now do not give what is needed, worded for the
    // user: which file to write or mend, where, and the line it needs. Empty
    // when the settings give it.
    static CJXString DescribeMissing(ENeed_t need);
    // Why the catalogue server may have refused the server account (it
    // answered 401), worded for the user from the settings read now: why the
    // account file cannot be used, that there is none, or that the server
    // did not take the one in it, naming the file (the one of this computer,
    // for every user, when the machine-wide settings are in use).
    static CJXString DescribeRefusedAccount();

    // "https://host[:port]" checked and without a trailing "/"; empty when the
    // text is not such an origin.
    static CJXString NormalizeOrigin(const CJXString& text);
    // An https origin followed by "/" and an optional path of letters,
    // digits, "-", ".", "_", "~" and "/" that ends in "/" (no "." or ".."
    // segment); empty when the text is not such an address.
    static CJXString NormalizePagePrefix(const CJXString& text);
};

} // namespace Packhall
