// JSON string literals for the --json output.
#pragma once

#include <string>
#include <string_view>

namespace qarvo_pcap {

// The text as a quoted JSON string. Well-formed UTF-8 is kept as it is; quotes and backslashes,
// control characters (C0, DEL, C1) and every byte that is not part of well-formed UTF-8 are
// written as escapes (a stray byte b as \u00bb), so the output is always valid UTF-8 JSON.
std::string JsonString(std::string_view text);
// The same, appended to out.
void AppendJsonString(std::string& out, std::string_view text);
// What stands between the quotes of the JSON string, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view text);

}  // namespace qarvo_pcap
