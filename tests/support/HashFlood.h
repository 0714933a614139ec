#pragma once
// What makes a table of texts placed by a fixed hash slow, and how to see
// it: texts that the C++ library's own std::hash maps to one value (any
// program of this build places them alike, so a file can be made of them
// beforehand), and the time one piece of work takes against another,
// measured in one process.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace PackhallTest {

// `count` different texts of 32 bytes of printable ASCII,
// a letter first, without blanks, quotes, '<', '>' and '&' (so each may
// stand as an XML attribute's value or a line of a list), that
// std::hash<std::string_view> maps to one value. Made in a fraction of a
// second, the same on every call.
std::vector<std::string> TextsOfOneStdHash(std::size_t count);
// Whether std::hash<std::string_view> maps every text to the value of the
// first: a test asserts that its crafted texts are what it says they are.
bool ShareOneStdHash(const std::vector<std::string>& texts);
// An ordinary text to set against them: `length` bytes, `number` in decimal
// at its end after as many `fill` as it takes.
std::string NumberedText(std::size_t number, std::size_t length, char fill);
// The texts numbered 0 to `count` - 1.
std::vector<std::string> NumberedTexts(std::size_t count, std::size_t length, char fill);

// The time of two pieces of work, each run `runs` times in turn with the
// other, the quickest run of each counted: a run slowed by the machine's
// other work counts for neither. `prepare`, when given, is called before
// each run, outside its time, with whether the crafted work comes next.
struct STimeRatio {
    double crafted = 0;  // seconds
    double ordinary = 0; // seconds
    double Ratio() const { return crafted / (ordinary > 0 ? ordinary : 1e-9); }
};
STimeRatio TimeRatioOf(const std::function<void()>& crafted, const std::function<void()>& ordinary, int runs = 3,
                       const std::function<void(bool crafted)>& prepare = {});

} // namespace PackhallTest
