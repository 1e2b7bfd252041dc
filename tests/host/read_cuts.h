// The ways the byte-decoder tests cut an input into reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace karven::host_test {

// Each two-way split (the whole input among them, cut at 0), then one byte
// per read.
inline std::vector<std::vector<std::string_view>> cuts(std::string_view input)
{
    std::vector<std::vector<std::string_view>> all;
    for (std::size_t at = 0; at <= input.size(); ++at) all.push_back({input.substr(0, at), input.substr(at)});
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
    all.push_back(bytes);
    return all;
}

// "reads of 3 5 bytes", for a failure message.
inline std::string describe(const std::vector<std::string_view> &reads)
{
    std::string s;
    for (auto r : reads) s += std::to_string(r.size()) + " ";
    return "reads of " + s + "bytes";
}

}  // namespace karven::host_test
