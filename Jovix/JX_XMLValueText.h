#pragma once

#include "Jovix/JXString.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

// Text forms of typed values in XML attributes and element texts. Numbers
// use the C conventions ("." as decimal point, no grouping) whatever the
// user's locale. Each reader takes the whole text and answers false, leaving
// the target untouched, when the text is not a value of its type.
namespace JXXmlValueText {

CJXString FromBool(bool value);
CJXString FromInt(int value);
CJXString FromUnsigned(unsigned value);
CJXString FromDouble(double value);
CJXString FromTime(const boost::posix_time::ptime& value);
CJXString FromDate(const boost::gregorian::date& value);
CJXString FromDuration(const boost::posix_time::time_duration& value);

bool ToBool(const CJXString& text, bool& value);
bool ToInt(const CJXString& text, int& value);
// Saturates at the largest unsigned value.
bool ToUnsigned(const CJXString& text, unsigned& value);
bool ToDouble(const CJXString& text, double& value);
// Attribute form: ISO extended (2012-05-03T10:20:30), else ISO basic
// (20120503T102030); fraction optional in both.
bool ToAttributeTime(const CJXString& text, boost::posix_time::ptime& value);
// Element form: "-" and ":" are removed first, then read as ISO basic.
bool ToElementTime(const CJXString& text, boost::posix_time::ptime& value);
bool ToDate(const CJXString& text, boost::gregorian::date& value);
bool ToDuration(const CJXString& text, boost::posix_time::time_duration& value);

// The "%lg" form of a double in the C locale (six significant digits).
std::string FormatDouble(double value);

} // namespace JXXmlValueText
