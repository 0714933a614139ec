#pragma once

// The fixed texts of the catalogue-server protocol: page addresses built from
// the server settings, the platform and version texts, the reply's element
// names, and the code-point texts that name every failing step of an
// exchange in the error log and in error reports.

#include "Jovix/JXString.h"
#include "Model/ServerClient/PHServerSettings.h"

namespace Packhall {

// The program version that requests report to the server.
extern const wchar_t* const kPackhallClientVersion;  // the product's version (PackhallVersion.h)

struct SolutionServerStrings {
    CJXString strPlatf;            // the platform name sent as "platf"
    CJXString strHttpLogin;        // the server account
    CJXString strHttpPassword;
    CJXString strCatalogueHost;    // host[:port] of the catalogue origin
    CJXString strCAFile;           // extra trusted CA file (empty: system CAs only)
    CJXString strRuncheckUrl;
    CJXString strAuthorizeUrl;
    CJXString strUnAuthorizeUrl;
    CJXString strGetSHdiUrl;
    CJXString strGetProductsUrl;
    CJXString strDownloadUrl;
    CJXString strConfirmDownloadUrl;
    CJXString strGetProfileUrl;
    CJXString strConfirmProfileUrl;
    CJXString strGetNewsUrl;
    CJXString strLogErrorUrl;
    CJXString strCreateSessionOutputNode;
    CJXString strDownloads_LastDateTimeNode;
    CJXString strProfile_LastDateTimeNode;

    // Built from the server settings; the page addresses stay empty when an
    // origin is missing, so requests to them are not sent.
    static SolutionServerStrings FromSettings(const SPHServerSettings& settings);
};

// The code-point texts: "name: phrase".
namespace CodePoints {
extern const CJXString CLAP01, CLAP02, CLAP03, CLAP04, CLAP05;
extern const CJXString AR01, AR02, AR03, AR04, AR05;
extern const CJXString PIXR01, PIXR02, PIXR03, PIXR04, PIXR05, PIXR06, PIXR07, PIXR08, PIXR09, PIXR10;
extern const CJXString DPR01, DPR02, DPR03, DPR04, DPR05, DPR06, DPR07;
extern const CJXString UPXR01, UPXR02, UPXR03, UPXR04, UPXR05, UPXR06, UPXR07;
extern const CJXString NXR01, NXR02, NXR03, NXR04, NXR05, NXR06, NXR07;
extern const CJXString GSHI01, GSHI02, GSHI03, GSHI04, GSHI05;
extern const CJXString sAR01, sAR02, sAR03, sAR04, sAR05;
extern const CJXString sDPR01, sDPR02, sDPR03, sDPR04, sDPR05, sDPR06, sDPR07, sDPR08, sDPR09, sDPR10;
extern const CJXString sDPR11, sDPR12, sDPR13, sDPR14, sDPR15, sDPR16, sDPR17, sDPR18, sDPR19, sDPR20;
} // namespace CodePoints

} // namespace Packhall
