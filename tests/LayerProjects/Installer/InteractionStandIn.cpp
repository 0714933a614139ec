// Stand-in for the suite's interaction library in tests: FindApplication(n)
// answers the path named by the environment variable KVTL_STANDIN_HOST_<n>,
// or null when it is not set. The answer lives in plain static storage, not
// in thread-local storage: the library is unloaded after each use, and the
// sanitized run's leak checker crashes now and then when it scans the
// thread-local storage of an unloaded library at the program's end.
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" __attribute__((visibility("default"))) const wchar_t* FindApplication(std::int32_t host)
{
    static std::wstring answer;
    const char* value = std::getenv(("KVTL_STANDIN_HOST_" + std::to_string(host)).c_str());
    if (!value)
        return nullptr;
    answer.assign(value, value + std::char_traits<char>::length(value));
    return answer.c_str();
}
