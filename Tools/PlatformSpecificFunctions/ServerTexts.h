#pragma once
// How alerts and notices word a server result: the server's own wording of a
// refusal marked with "(KVPH)", the "Server ... responded: ..." lines below a
// fixed message, and why a request got no reply at all.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <optional>

namespace Packhall {

// True when the reason ends with "(KVPH)": the server worded it for the user.
inline bool IsMarkedRefusal(const PHClientTypes::Result_t& result)
{
    return result.reason.HasSuffix(L"(KVPH)");
}

// True when the server refused the account the request carried (HTTP 401
// outside the repetition the client does itself): the request never had a
// chance, whatever the network.
inline bool IsRefusedAccount(const PHClientTypes::Result_t& result)
{
    return result.resultKind == PHClientTypes::ResultRefused && result.httpStatus == 401;
}

// The title of every alert, notice and page line about a refused account.
inline CJXString AccountNotAcceptedTitle()
{
    return CJXString(L"The account was not accepted.");
}

// The reason without the "(KVPH)" mark (a blank before it stays).
inline CJXString ReasonWithoutMark(const PHClientTypes::Result_t& result)
{
    if (!IsMarkedRefusal(result))
        return result.reason;
    return result.reason.Left(result.reason.Length() - 6);
}

// The message followed by a line of five underscores, "Server " and the
// server's name on a line of its own when there is one, and "responded: "
// with the reason.
inline CJXString WithServerResponse(const CJXString& message, const PHClientTypes::Result_t& result)
{
    CJXString text = message + L"\n_____\nServer ";
    if (!result.serverHeader.IsEmpty())
        text += result.serverHeader + L"\n";
    text += CJXString(L"responded: ") + result.reason;
    return text;
}

// Why a request got no reply, in plain words (which server, or which folder
// of the user's); empty when it got one.
inline CJXString TransferFailureText(const PHClientTypes::Result_t& result)
{
    const char* subject = result.failedAt.GetUTF8Buffer();
    return CJXString::FromUTF8String(JXDescribeTransferFailure(result.transferFailure, subject ? subject : "").c_str());
}

// The message followed by a line of five underscores and why the request got
// no reply; the message alone when it got one.
inline CJXString WithTransferFailure(const CJXString& message, const PHClientTypes::Result_t& result)
{
    const CJXString why = TransferFailureText(result);
    return why.IsEmpty() ? message : message + L"\n_____\n" + why;
}

// A request that got no reply, worded by its cause: the headline, and why
// (naming the server or the folder) with what helps. None when the request
// got a reply or failed for another reason: the fixed texts stand then.
struct SNoReplyTexts {
    CJXString title;
    CJXString message;
};

inline std::optional<SNoReplyTexts> NoReplyTexts(const PHClientTypes::Result_t& result)
{
    if (!result.reason.IsEmpty())
        return std::nullopt;
    const CJXString why = TransferFailureText(result);
    switch (result.transferFailure) {
    case EJXTransferFailure::eUnreachable:
        return SNoReplyTexts{CJXString(L"Server not reached"),
                             why + L"\nPossible reasons are incorrect network settings, firewall or proxy rules."};
    case EJXTransferFailure::eTooSlow:
        return SNoReplyTexts{CJXString(L"Server too slow"), why + L" Please try again later."};
    case EJXTransferFailure::eUntrustedCertificate:
        return SNoReplyTexts{CJXString(L"Server certificate not trusted"),
                             why + L"\nIf the server has a certificate authority of its own, name its certificate "
                                   L"(a PEM file) in a \"ca-file = ...\" line of the server settings (server.conf)."};
    case EJXTransferFailure::eLocalFolder:
        return SNoReplyTexts{CJXString(L"Folder cannot be written"), why};
    case EJXTransferFailure::eTooManyRedirects:
        return SNoReplyTexts{CJXString(L"Too many redirects"), why};
    case EJXTransferFailure::eNone:
    case EJXTransferFailure::eOther:
        break;
    }
    return std::nullopt;
}

} // namespace Packhall
