/*
 * Declares every shared document name as an extern constant CJXString, so each name is one object
 * in the program that all readers and writers compare against. Renaming a value here changes every
 * document written from then on, while documents already on disk keep the old name.
 */
#pragma once

// Element, attribute and value names of every catalogue document: server
// replies, item descriptors in the queue folders, the area list, the category
// table, the news file and balloon documents. Readers and writers take the
// names from here only.

#include "Jovix/JXString.h"

namespace Packhall {
namespace DocumentXml {

// These are CJXString objects, not literals. Code that runs during static initialisation in
// another translation unit cannot rely on them being constructed yet, because the language leaves
// that order open.
extern const CJXString sRootNodeName;
extern const CJXString sCodeAttributeName;
// PHAvailableManager.cpp passes sDownloadsNodeName and sDownloadItemNodeName to
// ISolutionsDirectoryManager::Create for both the selected folder and the downloads folder. The
// two queues are therefore read with the same pair of names, and changing either one affects both.
extern const CJXString sDownloadsNodeName;
extern const CJXString sPreselectedNodeName;
extern const CJXString sDownloadItemNodeName;
extern const CJXString sUserProfileNodeName;
extern const CJXString sFirstNameNodeName;
extern const CJXString sLastNameNodeName;
extern const CJXString sCompanyNameNodeName;
extern const CJXString sLoginNodeName;
extern const CJXString sPasswordNodeName;
extern const CJXString sCheckupIntervalNodeName;
extern const CJXString sPaperSizeNodeName;
extern const CJXString sMeasurementNodeName;
extern const CJXString sHelpDeskIdNodeName;
extern const CJXString sSecureHDIdNodeName;
extern const CJXString sKestrovaIdNodeName;
extern const CJXString sUnitNodeName;
extern const CJXString sUnitIdAttributeName;
extern const CJXString sAreaListNodeName;
extern const CJXString sAreaItemNodeName;
extern const CJXString sCategoryListNodeName;
extern const CJXString sCategoryAttributeNodeName;
extern const CJXString sLabelAttributeNodeName;
extern const CJXString sUserInterfaceNodeName;
extern const CJXString sNewsNodeName;
extern const CJXString sMessageNodeName;
extern const CJXString sMessageUrlAttributeName;
extern const CJXString sCommandsNodeName;
extern const CJXString sModeAttributeName;
extern const CJXString sPreselectedModeAttributeName;
extern const CJXString sOrderAttributeName;
extern const CJXString sSolutionInfoNodeName;
extern const CJXString sGetInfoNodeName;
extern const CJXString sServerCodeAttributeName;
extern const CJXString sVersionAttributeName;
extern const CJXString sAreaAttributeName;
extern const CJXString sTitleNodeName;
extern const CJXString sDescriptionNodeName;
extern const CJXString sTypeAttributeName;
extern const CJXString sUrlValue;
extern const CJXString sTextValue;
extern const CJXString sXhtmlValue;
extern const CJXString sLocalizedValueNodeName;
extern const CJXString sLocaleAttributeName;
extern const CJXString sEnUsValue;
extern const CJXString sSilentValue;
extern const CJXString sPreselectedModeAutoValue;
extern const CJXString sPreselectedModeCheckValue;
extern const CJXString sGetProfileNodeName;
extern const CJXString sCancelDownloadNodeName;
extern const CJXString sCleanAvailableNodeName;
extern const CJXString sBuyNodeName;
extern const CJXString sPriceNodeName;
extern const CJXString sPriceCommentNodeName;
extern const CJXString sRequirementsNode;
extern const CJXString sItemNode;
extern const CJXString sCodeNode;
extern const CJXString sNameNode;
extern const CJXString sVerNode;
extern const CJXString sLevelAbr;

} // namespace DocumentXml
} // namespace Packhall
