/*
 * Builds the fixed texts of the catalogue-server protocol from the server settings and defines the
 * code-point texts. FromSettings copies the account, the catalogue host and the CA file as given.
 * It forms each catalogue page address by appending a fixed path to the catalogue origin, and the
 * run-check address from the separate help-desk origin. An empty origin leaves every address built
 * from it empty. The code points are constants of the form "name: phrase", kept in fixed groups.
 */
#include "Model/ServerClient/SolutionServerStrings.h"

#include "PackhallVersion.h"

namespace Packhall {

// Adjacent string literals join into one, and the leading L"" makes the joined literal wide, so
// this yields a wchar_t text even when PACKHALL_VERSION_TEXT expands to an ordinary narrow
// literal.
const wchar_t* const kPackhallClientVersion = L"" PACKHALL_VERSION_TEXT;

SolutionServerStrings SolutionServerStrings::FromSettings(const SPHServerSettings& settings)
{
    SolutionServerStrings s;
    // The platform text is fixed and does not depend on the settings.
    s.strPlatf = L"linux";
    s.strHttpLogin = settings.login;
    s.strHttpPassword = settings.password;
    s.strCatalogueHost = settings.CatalogueHost();
    s.strCAFile = settings.caFile;
    // The lambda below captures this reference, so it is valid only while settings lives; page is
    // used only inside this call.
    const CJXString& catalogue = settings.catalogueOrigin;
    // With origin O, page(L"/2013/getinfo.php") gives O followed by that path. With an empty
    // origin it gives an empty text rather than the bare path, so no relative address is ever
    // formed.
    auto page = [&catalogue](const wchar_t* path) { return catalogue.IsEmpty() ? CJXString() : catalogue + path; };
    // The run-check page uses the help-desk origin, not the catalogue one, so it can be empty
    // while the catalogue pages are set, or the reverse.
    s.strRuncheckUrl = settings.helpDeskOrigin.IsEmpty() ? CJXString() : settings.helpDeskOrigin + L"/helpdeskcheck.php";
    s.strAuthorizeUrl = page(L"/2013/log.php");
    // The logout address is the login page with a "logout" query. The log-in request itself goes
    // to log.php, not to login.php.
    s.strUnAuthorizeUrl = page(L"/2013/login.php?logout");
    s.strGetSHdiUrl = page(L"/2013/getshdi.php");
    s.strGetProductsUrl = page(L"/2013/getinfo.php");
    s.strDownloadUrl = page(L"/2013/download.php");
    s.strConfirmDownloadUrl = page(L"/2013/confirmdownload.php");
    s.strGetProfileUrl = page(L"/2013/getprofile.php");
    s.strConfirmProfileUrl = page(L"/2013/confirmprofile.php");
    s.strGetNewsUrl = page(L"/2013/getnews.php");
    s.strLogErrorUrl = page(L"/2013/logerror.php");
    // The element names of the reply are fixed protocol texts and are never taken from the
    // settings.
    s.strCreateSessionOutputNode = L"CreateSessionOutput";
    s.strDownloads_LastDateTimeNode = L"Downloads_LastDateTime";
    s.strProfile_LastDateTimeNode = L"Profile_LastDateTime";
    return s;
}

namespace CodePoints {
// Each text begins with its own constant name and a colon, so a log line or report shows which
// step failed. Many phrases repeat (for example "Authorize error"), and only the name tells those
// steps apart.
const CJXString CLAP01(L"CLAP01: Authorize connection error");
const CJXString CLAP02(L"CLAP02: Authorize error");
const CJXString CLAP03(L"CLAP03: Authorize error");
const CJXString CLAP04(L"CLAP04: Authorize error");
const CJXString CLAP05(L"CLAP05: Authorize error");
const CJXString AR01(L"AR01: Authorize connection error");
const CJXString AR02(L"AR02: Authorize error");
const CJXString AR03(L"AR03: Authorize error");
const CJXString AR04(L"AR04: Authorize error");
const CJXString AR05(L"AR05: Authorize error");
const CJXString PIXR01(L"PIXR01: Product info connection error");
const CJXString PIXR02(L"PIXR02: Product info redirect error");
const CJXString PIXR03(L"PIXR03: Location empty");
const CJXString PIXR04(L"PIXR04: Product info error");
const CJXString PIXR05(L"PIXR05: Product info error");
const CJXString PIXR06(L"PIXR06: Product info error");
const CJXString PIXR07(L"PIXR07: Product info error");
const CJXString PIXR08(L"PIXR08: Product info connection error");
const CJXString PIXR09(L"PIXR09: Not authorized");
const CJXString PIXR10(L"PIXR10: Product info error");
// Numbering within each group runs from 01 without gaps. DPR has seven points, while the sDPR
// group further down has twenty.
const CJXString DPR01(L"DPR01: Download connection error");
const CJXString DPR02(L"DPR02: Download error");
const CJXString DPR03(L"DPR03: Location empty");
const CJXString DPR04(L"DPR04: Download error");
const CJXString DPR05(L"DPR05: Download error");
const CJXString DPR06(L"DPR06: Download error");
const CJXString DPR07(L"DPR07: Download connection error");
const CJXString UPXR01(L"UPXR01: Profile connection error");
const CJXString UPXR02(L"UPXR02: Profile error");
const CJXString UPXR03(L"UPXR03: Profile error");
const CJXString UPXR04(L"UPXR04: Profile error");
const CJXString UPXR05(L"UPXR05: Profile error");
const CJXString UPXR06(L"UPXR06: Not authorized");
const CJXString UPXR07(L"UPXR07: Profile error");
const CJXString NXR01(L"NXR01: News authorization failed");
const CJXString NXR02(L"NXR02: Null response");
const CJXString NXR03(L"NXR03: HTTP request has not succeeded");
const CJXString NXR04(L"NXR04: Invalid xml");
const CJXString NXR05(L"NXR05: Access denied");
const CJXString NXR06(L"NXR06: News error");
const CJXString NXR07(L"NXR07: News error");
const CJXString GSHI01(L"GSHI01: Authorize connection error");
const CJXString GSHI02(L"GSHI02: Authorize error");
const CJXString GSHI03(L"GSHI03: Authorize error");
const CJXString GSHI04(L"GSHI04: Authorize error");
const CJXString GSHI05(L"GSHI05: Authorize error");
// The lower-case s groups are separate constants with their own names. sAR and sDPR do not share
// texts with AR and DPR, and their phrases differ.
const CJXString sAR01(L"sAR01: Empty authorization");
const CJXString sAR02(L"sAR02: Authorize error");
const CJXString sAR03(L"sAR03: Authorize error");
const CJXString sAR04(L"sAR04: Authorize error");
const CJXString sAR05(L"sAR05: Authorize error");
const CJXString sDPR01(L"sDPR01: Download head error");
const CJXString sDPR02(L"sDPR02: Download head error");
const CJXString sDPR03(L"sDPR03: Download null error");
const CJXString sDPR04(L"sDPR04: Location is empty");
const CJXString sDPR05(L"sDPR05: Connection error");
const CJXString sDPR06(L"sDPR06: Redirect error");
const CJXString sDPR07(L"sDPR07: Redirect error");
const CJXString sDPR08(L"sDPR08: Redirect error");
const CJXString sDPR09(L"sDPR09: Redirect error");
const CJXString sDPR10(L"sDPR10: HTTP error");
const CJXString sDPR11(L"sDPR11: Invalid stream");
const CJXString sDPR12(L"sDPR12: Empty stream");
const CJXString sDPR13(L"sDPR13: Range unsatisfiable");
const CJXString sDPR14(L"sDPR14: Authorization failed");
const CJXString sDPR15(L"sDPR15: Not authorized");
const CJXString sDPR16(L"sDPR16: Download error");
const CJXString sDPR17(L"sDPR17: Download error");
const CJXString sDPR18(L"sDPR18: Download error");
const CJXString sDPR19(L"sDPR19: Download size exceeded");
const CJXString sDPR20(L"sDPR20: File corrupted");
} // namespace CodePoints

} // namespace Packhall
