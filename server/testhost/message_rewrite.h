// Test copies of a message file, for the in-process test host.
#pragma once

#include <map>
#include <string>

namespace karven::host {

// Rewrites a message file: sets option values given as they would be typed
// ("20", "yes"/"no", "=", "SYSOP"), and when `tagged` replaces every message
// text in every language by "<N|conv1|conv2...>" (the number and the bare
// conversions of its en text: "<245|%s|%d>", "<147>"; text variables and
// widths dropped).  Comments are not kept.  Throws StartupError for a file
// that does not parse, an option the file lacks or a value of the wrong type.
std::string rewrite_mcv(const std::string &toml_text, const std::map<int, std::string> &options, bool tagged);

}  // namespace karven::host
