/*
 * Maps libcurl result codes onto the failure kinds, and turns each kind into a sentence for the
 * user that names the server or folder passed as subject.
 */
#include "Jovix/JXHttpRequest/JXTransferFailure.h"

#include <curl/curl.h>

EJXTransferFailure JXClassifyTransferFailure(int curlCode, bool requestSent)
{
    switch (curlCode) {
    case CURLE_OK:
        return EJXTransferFailure::eNone;
    case CURLE_OPERATION_TIMEDOUT:
        // A time-out before the request went out means the server was never reached; after it, the
        // server took too long to answer.
        return requestSent ? EJXTransferFailure::eTooSlow : EJXTransferFailure::eUnreachable;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
        return EJXTransferFailure::eUnreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return EJXTransferFailure::eUntrustedCertificate;
    case CURLE_TOO_MANY_REDIRECTS:
        return EJXTransferFailure::eTooManyRedirects;
    // Every code not listed above, including ones this switch does not know, becomes eOther.
    default:
        return EJXTransferFailure::eOther;
    }
}

std::string JXDescribeTransferFailure(EJXTransferFailure failure, const std::string& subject)
{
    // With subject "example.com:443" this gives "the server example.com:443"; with an empty
    // subject it gives just "the server".
    const std::string server = subject.empty() ? std::string("the server") : "the server " + subject;
    switch (failure) {
    case EJXTransferFailure::eNone:
        break;
    case EJXTransferFailure::eUnreachable:
        return "Cannot reach " + server + ": it did not answer, or its name is not known here.";
    case EJXTransferFailure::eTooSlow:
        // Built apart from server, so that with no subject the sentence reads "The server took too
        // long..." and does not say "the server" twice.
        return "The server " + (subject.empty() ? std::string() : subject + " ") +
               "took too long to answer, so the request was given up.";
    case EJXTransferFailure::eUntrustedCertificate:
        return "The certificate of " + server + " is not trusted, so no connection was made.";
    case EJXTransferFailure::eLocalFolder:
        return "Cannot write the folder " + subject + ": the session with the server cannot be kept.";
    case EJXTransferFailure::eTooManyRedirects:
        return "The server " + (subject.empty() ? std::string() : subject + " ") +
               "sent the request on to another address more than " + std::to_string(kJXMaxRedirects) +
               " times, so it was given up.";
    case EJXTransferFailure::eOther:
        return "The connection to " + server + " failed.";
    }
    // eNone, and any value outside the enumeration, ends here with an empty string.
    return std::string();
}
