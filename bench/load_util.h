// Small helpers of the load programs: comma lists of numbers, the open-file limit, readings of /proc (a
// process's memory lines and CPU time, the load average) and percentiles.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace loadutil {

inline std::vector<int> ParseList(const char* text)
{
    std::vector<int> values;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        values.push_back(std::atoi(item.c_str()));
    return values;
}

// Raises the soft limit of open files to the hard one (thousands of connections).
inline void RaiseFileLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// A line of /proc/<pid>/status in KB ("VmRSS", "VmHWM" ...), or -1.
inline long StatusKb(pid_t pid, const char* key = "VmRSS")
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return -1;
}

// The CPU time a process has used so far (user and system, all its threads), in seconds, or -1.
inline double CpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The command name may hold spaces: the fields are counted from the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int n = 3; fields >> field; ++n) {  // field 3 is the state
        if (n == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (n == 15) {
            stime = std::strtoull(field.c_str(), nullptr, 10);
            return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
        }
    }
    return -1;
}

// The 1, 5 and 15 minute load averages.
inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The value at fraction `p` of the sorted values (0 for none).
template <typename T>
double Percentile(std::vector<T> v, double p)
{
    if (v.empty()) return 0;
    const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
    return static_cast<double>(v[at]);
}

// Percentile as a table cell in ms to three places; "-" for no values.
inline std::string PercentileCell(const std::vector<double>& v, double p)
{
    if (v.empty()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", Percentile(v, p));
    return text;
}

}  // namespace loadutil
