/*
 * Turns one catalogue item element into an ISolutionInfo record. ParseSolutionPhdx collects
 * identifier, type, version, area, order and preselection mode from attributes, picks title,
 * description and price comment among localized values by locale, then takes requirements from
 * child items. CreateWithFirstDownloadItem locates the first download item of a catalogue document
 * and hands it to ParseSolutionPhdx. The anonymous helpers walk children by index and treat absent
 * attributes as empty text. Each record is allocated with new, and the caller owns it.
 */
#include "Model/SolutionInfo.h"

#include "Jovix/JX_XMLDocument.h"
#include "Model/DocumentXml.h"

namespace Packhall {

namespace {

// Carriage return, newline, tab and space are trimmed from localized texts, the price, and text or
// URL descriptions; XHTML fragments and override texts are never trimmed.
const wchar_t* const kTrimSet = L"\r\n\t ";

// The first child element of that name, or null. Children are walked by
// index so that the node's own search state stays untouched.
const IJX_XMLNode* FirstChild(const IJX_XMLNode* parent, const CJXString& name)
{
    // A null parent yields null, so lookups can be chained, as in CreateWithFirstDownloadItem,
    // without checking each step.
    if (!parent)
        return nullptr;
    const unsigned count = parent->GetNodeCount();
    for (unsigned i = 0; i < count; ++i) {
        const IJX_XMLNode* child = parent->GetNode(i);
        if (child && child->GetName() == name)
            return child;
    }
    return nullptr;
}

// An absent attribute reads as empty, so callers can test IsEmpty instead of checking
// GetAttribute's result.
CJXString AttributeText(const IJX_XMLNode* node, const CJXString& name)
{
    CJXString value;
    // Clearing makes the result empty whatever GetAttribute left in value when it failed.
    if (!node->GetAttribute(name, value))
        value.Clear();
    return value;
}

// The locale of a localized value, or empty when it has none.
CJXString LocaleOf(const IJX_XMLNode* value)
{
    return AttributeText(value, DocumentXml::sLocaleAttributeName);
}

// Picks a text among the localized values of an element: the first value of
// the requested locale wins; without one, the first value whose trimmed text
// is not empty. Values without a locale are never taken.
CJXString PickLocalized(const IJX_XMLNode* element, const CJXString& locale)
{
    // Stays empty when no value has a locale, or when the matching value's trimmed text is empty.
    CJXString result;
    const unsigned count = element->GetNodeCount();
    for (unsigned i = 0; i < count; ++i) {
        const IJX_XMLNode* child = element->GetNode(i);
        if (!child || !(child->GetName() == DocumentXml::sLocalizedValueNodeName))
            continue;
        const CJXString childLocale = LocaleOf(child);
        if (childLocale.IsEmpty())
            continue;
        // Example with values de "Hallo" then en "Hello": locale "en" first takes "Hallo" as the
        // fallback, then replaces it with "Hello" and stops; locale "fr" ends with "Hallo".
        if (childLocale == locale) {
            result = child->GetCharacters().Trim(kTrimSet);
            break;
        }
        // The fallback is taken only while nothing has been taken, so the first non-empty text in
        // document order wins. A later blank value never overwrites it.
        if (result.IsEmpty())
            result = child->GetCharacters().Trim(kTrimSet);
    }
    return result;
}

// Reads the description of one localized value according to its kind.
void TakeDescription(const IJX_XMLNode* value, CJXString& description, ISolutionInfo::DescriptionType_t& kind)
{
    // Only the exact XHTML or URL values are recognised; a missing or unknown type is read as
    // plain text.
    const CJXString type = AttributeText(value, DocumentXml::sTypeAttributeName);
    if (type == DocumentXml::sXhtmlValue) {
        kind = ISolutionInfo::DescriptionXhtml;
        // The fragment keeps its markup and is not trimmed.
        description = value->GetXmlFragmentCharacters();
        return;
    }
    kind = type == DocumentXml::sUrlValue ? ISolutionInfo::DescriptionUrl : ISolutionInfo::DescriptionText;
    description = value->GetCharacters().Trim(kTrimSet);
}

} // namespace

// Records start with no description, order 0, auto preselection, not tilded and not free, until
// Create or CopyFrom fills them.
ISolutionInfo::ISolutionInfo()
    : descriptionType(DescriptionNone)
    , order(0)
    , isTilded(false)
    , preselectedMode(ModeAuto)
    , freeItem(false)
{
}

ISolutionInfo::~ISolutionInfo() = default;

ISolutionInfo* ISolutionInfo::Create()
{
    return new ISolutionInfo();
}

ISolutionInfo* ISolutionInfo::Create(const CJXString& identifier, const CVersion& version, const CJXString& title,
                                     const CJXString& description, DescriptionType_t descriptionType,
                                     const CJXString& type, const CJXString& area, int order, bool isTilded,
                                     Mode_t preselectedMode, bool freeItem, const CJXString& price,
                                     const CJXString& priceComment, const Requirements_t& requirements)
{
    // Each argument is assigned to the field of the same name.
    ISolutionInfo* info = new ISolutionInfo();
    info->identifier = identifier;
    info->version = version;
    info->title = title;
    info->description = description;
    info->descriptionType = descriptionType;
    info->type = type;
    info->area = area;
    info->order = order;
    info->isTilded = isTilded;
    info->preselectedMode = preselectedMode;
    info->freeItem = freeItem;
    info->price = price;
    info->priceComment = priceComment;
    info->requirements = requirements;
    return info;
}

void ISolutionInfo::CopyFrom(const ISolutionInfo* other)
{
    // Copying from null or from itself does nothing.
    if (!other || other == this)
        return;
    identifier = other->identifier;
    version = other->version;
    title = other->title;
    description = other->description;
    descriptionType = other->descriptionType;
    type = other->type;
    area = other->area;
    order = other->order;
    isTilded = other->isTilded;
    preselectedMode = other->preselectedMode;
    freeItem = other->freeItem;
    price = other->price;
    priceComment = other->priceComment;
    requirements = other->requirements;
}

ISolutionInfo* ISolutionInfo::ParseSolutionPhdx(const IJX_XMLNode* item, const CJXString& locale, bool tilded)
{
    if (!item)
        return nullptr;

    const CJXString identifier = AttributeText(item, DocumentXml::sCodeAttributeName);
    const CJXString type = AttributeText(item, DocumentXml::sTypeAttributeName);
    const CJXString versionText = AttributeText(item, DocumentXml::sVersionAttributeName);
    const CJXString area = AttributeText(item, DocumentXml::sAreaAttributeName);

    int order = 0;
    CJXString orderText;
    // An absent order, or one that does not parse as an integer, leaves order at 0.
    if (item->GetAttribute(DocumentXml::sOrderAttributeName, orderText)) {
        bool ok = false;
        order = orderText.ToInteger(&ok);
        if (!ok)
            order = 0;
    }

    Mode_t mode = ModeAuto;
    CJXString modeText;
    // Check mode needs the exact check value; any other text, or no attribute, keeps ModeAuto.
    if (item->GetAttribute(DocumentXml::sPreselectedModeAttributeName, modeText)
        && modeText == DocumentXml::sPreselectedModeCheckValue)
        mode = ModeCheck;

    // Built from the attribute text even when it is empty.
    const CVersion version(versionText);

    CJXString title;
    if (const IJX_XMLNode* titleNode = FirstChild(item, DocumentXml::sTitleNodeName))
        title = PickLocalized(titleNode, locale);

    CJXString description;
    DescriptionType_t descriptionType = DescriptionNone;
    // Description choice mirrors PickLocalized, except that "nothing taken yet" means
    // descriptionType is still DescriptionNone. The first localized value is therefore kept even
    // when its text is empty, where a title would fall through to a later value.
    if (const IJX_XMLNode* descriptionNode = FirstChild(item, DocumentXml::sDescriptionNodeName)) {
        const unsigned count = descriptionNode->GetNodeCount();
        for (unsigned i = 0; i < count; ++i) {
            const IJX_XMLNode* child = descriptionNode->GetNode(i);
            if (!child || !(child->GetName() == DocumentXml::sLocalizedValueNodeName))
                continue;
            const CJXString childLocale = LocaleOf(child);
            if (childLocale.IsEmpty())
                continue;
            if (childLocale == locale) {
                TakeDescription(child, description, descriptionType);
                break;
            }
            if (descriptionType == DescriptionNone)
                TakeDescription(child, description, descriptionType);
        }
    }

    // An item is free unless it has a Buy element; with one, the price and comment stay empty when
    // their children are missing.
    bool freeItem = true;
    CJXString price;
    CJXString priceComment;
    if (const IJX_XMLNode* buy = FirstChild(item, DocumentXml::sBuyNodeName)) {
        freeItem = false;
        if (const IJX_XMLNode* priceNode = FirstChild(buy, DocumentXml::sPriceNodeName))
            price = priceNode->GetCharacters().Trim(kTrimSet);
        if (const IJX_XMLNode* commentNode = FirstChild(buy, DocumentXml::sPriceCommentNodeName))
            priceComment = PickLocalized(commentNode, locale);
    }

    // A localized value directly inside the item overrides title and
    // description with its capitalised children, taken as they stand.
    if (const IJX_XMLNode* direct = FirstChild(item, DocumentXml::sLocalizedValueNodeName)) {
        // A direct value without a locale is ignored. The first direct localized child is the only
        // one looked at, and only when it has a locale; its Title and Description replace the
        // chosen texts untrimmed, and the description kind is left as chosen.
        if (!LocaleOf(direct).IsEmpty()) {
            if (const IJX_XMLNode* t = FirstChild(direct, CJXString(L"Title")))
                title = t->GetCharacters();
            if (const IJX_XMLNode* d = FirstChild(direct, CJXString(L"Description")))
                description = d->GetCharacters();
        }
    }

    Requirements_t requirements;
    if (const IJX_XMLNode* reqs = FirstChild(item, DocumentXml::sRequirementsNode)) {
        const unsigned count = reqs->GetNodeCount();
        for (unsigned i = 0; i < count; ++i) {
            const IJX_XMLNode* req = reqs->GetNode(i);
            // Only item children count. A requirement without a code element, or with empty code
            // text, is skipped.
            if (!req || !(req->GetName() == DocumentXml::sItemNode))
                continue;
            const IJX_XMLNode* codeNode = FirstChild(req, DocumentXml::sCodeNode);
            if (!codeNode)
                continue;
            const CJXString code = codeNode->GetCharacters();
            if (code.IsEmpty())
                continue;
            ReqItem entry;
            if (const IJX_XMLNode* nameNode = FirstChild(req, DocumentXml::sNameNode))
                entry.name = nameNode->GetCharacters();
            if (const IJX_XMLNode* verNode = FirstChild(req, DocumentXml::sVerNode))
                entry.version = verNode->GetCharacters();
            // Keyed by code: emplace keeps the first requirement when a code repeats.
            requirements.emplace(code, entry);
        }
    }

    // Checked only after everything else is parsed; an item without an identifier yields null,
    // whatever else it holds.
    if (identifier.IsEmpty())
        return nullptr;
    return Create(identifier, version, title, description, descriptionType, type, area, order, tilded, mode,
                  freeItem, price, priceComment, requirements);
}

ISolutionInfo* ISolutionInfo::CreateWithFirstDownloadItem(const IJX_XMLDocument* document, const CJXString& locale,
                                                          bool tilded)
{
    if (!document)
        return nullptr;
    const IJX_XMLNode* root = document->GetRootNode();
    // The root must carry the catalogue root name, or no record is made.
    if (!root || !(root->GetName() == DocumentXml::sRootNodeName))
        return nullptr;
    const IJX_XMLNode* downloads = FirstChild(root, DocumentXml::sDownloadsNodeName);
    // Only the first Downloads section and its first DownloadItem are read; a missing Downloads
    // section yields null here.
    const IJX_XMLNode* item = FirstChild(downloads, DocumentXml::sDownloadItemNodeName);
    if (!item)
        return nullptr;
    return ParseSolutionPhdx(item, locale, tilded);
}

const ISolutionInfo::ReqItem* ISolutionInfo::GetReqItemByCode(const CJXString& code) const
{
    const auto it = requirements.find(code);
    // The pointer is into the map and lasts only until requirements is changed or the record is
    // destroyed.
    return it == requirements.end() ? nullptr : &it->second;
}

bool ISolutionInfo::IsFree() const
{
    // Answers true whatever freeItem holds; freeItem and the price texts only record whether the
    // item had a Buy section.
    return true;
}

} // namespace Packhall
