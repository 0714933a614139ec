#pragma once

// The record of one catalogue item (a solution, a product or an area), read
// from an item element of a catalogue document.

#include "Jovix/JXString.h"
#include "Tools/Version/Version.h"

#include <map>

class IJX_XMLNode;
class IJX_XMLDocument;

namespace Packhall {

class ISolutionInfo {
public:
    enum DescriptionType_t {
        DescriptionNone = 0,
        DescriptionUrl = 1,
        DescriptionText = 2,
        DescriptionXhtml = 3,
    };

    enum Mode_t {
        ModeAuto = 0,
        ModeCheck = 1,
    };

    // One requirement: the display name of the required host product and
    // the required version as text.
    struct ReqItem {
        CJXString name;
        CJXString version;
    };

    typedef std::map<CJXString, ReqItem> Requirements_t;

    CJXString identifier;
    CVersion version;
    CJXString title;
    CJXString description;
    DescriptionType_t descriptionType;
    CJXString type;
    CJXString area;
    int order;
    bool isTilded;
    Mode_t preselectedMode;
    bool freeItem;
    CJXString price;
    CJXString priceComment;
    Requirements_t requirements;

    virtual ~ISolutionInfo();

    // An empty record; the caller owns it.
    static ISolutionInfo* Create();
    // A record with the given field values, in field order.
    static ISolutionInfo* Create(const CJXString& identifier, const CVersion& version, const CJXString& title,
                                 const CJXString& description, DescriptionType_t descriptionType,
                                 const CJXString& type, const CJXString& area, int order, bool isTilded,
                                 Mode_t preselectedMode, bool freeItem, const CJXString& price,
                                 const CJXString& priceComment, const Requirements_t& requirements);

    // Takes every field of the other record; null changes nothing.
    void CopyFrom(const ISolutionInfo* other);

    // Reads one item element; null when it has no identifier.
    static ISolutionInfo* ParseSolutionPhdx(const IJX_XMLNode* item, const CJXString& locale, bool tilded);
    // Reads the first "DownloadItem" of the "Downloads" section of a catalogue
    // document; null when there is none.
    static ISolutionInfo* CreateWithFirstDownloadItem(const IJX_XMLDocument* document, const CJXString& locale,
                                                      bool tilded);

    // The requirement with exactly that code, or null.
    const ReqItem* GetReqItemByCode(const CJXString& code) const;

    // Every item is free to take; price texts are kept for display only.
    bool IsFree() const;

protected:
    ISolutionInfo();
};

} // namespace Packhall
