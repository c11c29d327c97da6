/*
 * Turns a text of rules into a table that gives a URL or a host name the id of a service. Load
 * reads the file and passes its text to Parse, which strips comments and has each remaining line
 * parsed and added. Add stores the rule once in rules_ and files its position under id, name and
 * lowered pattern. Match then tries the stored pattern lengths from the longest down, cutting a
 * piece of that length from the text and looking it up exactly. Adding rules changes the table,
 * while the lookups leave it as it is.
 */
#include "services.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qarvo_pcap {
namespace {

// Touches ASCII letters alone, whatever the locale. Patterns and looked-up text both pass through
// it, which is what makes exact lookups ignore case.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Keeps the lengths longest first, each once.
void AddLength(std::vector<std::size_t>& lengths, std::size_t length) {
    // The order is descending, so the search needs greater<> too: adding 5, 12 and 5 leaves 12, 5.
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), length, std::greater<>());
    if (at == lengths.end() || *at != length) lengths.insert(at, length);
}

std::string_view WithoutScheme(std::string_view url) {
    const auto scheme_end = url.find("://");
    return scheme_end == std::string_view::npos ? url : url.substr(scheme_end + 3);
}

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (true) {
        pos = line.find_first_not_of(" \t\r", pos);
        if (pos == std::string_view::npos) break;
        // The last word has no blank after it, so npos is cut down to the line's size. Counting \r
        // as a blank lets lines ending in \r\n parse alike.
        const auto end = std::min(line.find_first_of(" \t\r", pos), line.size());
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

ServiceRule ParseRule(std::string_view line) {
    const auto words = Words(line);
    if (words.size() != 4) throw std::runtime_error("expected '<host|url> <pattern> <id> <name>'");
    ServiceRule rule;
    if (words[0] == "host") rule.kind = ServiceRule::Kind::HostSuffix;
    else if (words[0] == "url") rule.kind = ServiceRule::Kind::UrlPrefix;
    else throw std::runtime_error("unknown rule kind '" + std::string(words[0]) + "' (expected host or url)");
    rule.pattern.resize(words[1].size());
    std::transform(words[1].begin(), words[1].end(), rule.pattern.begin(), LowerChar);
    const auto id_text = words[2];
    // from_chars takes no sign or leading blank and reports a value too large for the id. It stops
    // quietly at the first non-digit, so "12x" is caught by comparing end with the end of the
    // word.
    const auto [end, error] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), rule.id);
    if (error != std::errc() || end != id_text.data() + id_text.size() || rule.id == 0)
        throw std::runtime_error("service id '" + std::string(id_text) + "' is not a number from 1 to 4294967295");
    rule.name = words[3];
    return rule;
}

}  // namespace

std::string_view HostOfUrl(std::string_view url) {
    std::string_view rest = WithoutScheme(url);
    rest = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    // An IPv6 address has colons of its own, so it is taken from its brackets before the port is
    // cut: "[::1]:443" gives "::1".
    if (!rest.empty() && rest.front() == '[') return rest.substr(1, std::min(rest.find(']'), rest.size()) - 1);
    return rest.substr(0, std::min(rest.find(':'), rest.size()));
}

ServiceTable ServiceTable::Load(const std::string& path) {
    // A directory opens and reads as an empty file.
    std::error_code error;
    // With an error code passed, a path that cannot be examined yields false instead of an
    // exception, and the check after opening reports it.
    if (std::filesystem::is_directory(path, error)) throw std::runtime_error(path + ": is a directory, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), path);
}

ServiceTable ServiceTable::Parse(std::string_view text, const std::string& source_name) {
    ServiceTable table;
    std::size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const auto eol = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, eol);
        // A last line without a newline has eol at the size of the text, and removing one more
        // character than there is would be undefined.
        text.remove_prefix(std::min(eol + 1, text.size()));
        // A '#' starts a comment wherever it stands, even inside a word, so no pattern or name can
        // contain one.
        line = line.substr(0, std::min(line.find('#'), line.size()));
        if (Words(line).empty()) continue;
        try {
            table.Add(ParseRule(line));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(source_name + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
    return table;
}

const ServiceRule* ServiceTable::Find(const PatternIndex& index, std::string_view text) const {
    if (index.empty()) return nullptr;
    // The buffer is overwritten by the thread's next call, but the result points into rules_, not
    // into it.
    thread_local std::string lower;  // the library matches on several workers at once
    lower.resize(text.size());
    std::transform(text.begin(), text.end(), lower.begin(), LowerChar);
    const auto found = index.find(lower);
    return found == index.end() ? nullptr : &rules_[found->second];
}

void ServiceTable::Add(ServiceRule rule) {
    // As kNone is above any position in use, one comparison picks the earlier clash. With rule 0
    // as id 7 "mail" and rule 1 as id 8 "chat", adding id 8 "mail" clashes with both, and rule 0
    // is told. The same id with the same name is no clash, so a service can have several patterns.
    // Both throws come before any change to the table.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    const auto same_id = rule_of_id_.find(rule.id);
    const auto same_name = rule_of_name_.find(rule.name);
    const std::uint32_t id_clash =
        same_id != rule_of_id_.end() && rules_[same_id->second].name != rule.name ? same_id->second : kNone;
    const std::uint32_t name_clash =
        same_name != rule_of_name_.end() && rules_[same_name->second].id != rule.id ? same_name->second : kNone;
    // Of two clashes, the one with the earlier rule is told.
    if (id_clash < name_clash)
        throw std::runtime_error("service id " + std::to_string(rule.id) + " is already named '" +
                                 rules_[id_clash].name + "'");
    if (name_clash != kNone)
        throw std::runtime_error("service '" + rule.name + "' already has id " + std::to_string(rules_[name_clash].id));
    const auto index = static_cast<std::uint32_t>(rules_.size());
    // try_emplace keeps an existing entry, so for a repeated id, name or pattern the earliest rule
    // stays the one found.
    rule_of_id_.try_emplace(rule.id, index);
    rule_of_name_.try_emplace(rule.name, index);
    rules_.push_back(std::move(rule));
    const ServiceRule& added = rules_.back();
    if (added.kind == ServiceRule::Kind::HostSuffix) {
        host_suffixes_.try_emplace(added.pattern, index);
        AddLength(host_suffix_lengths_, added.pattern.size());
    } else {
        // A prefix with a scheme is compared with the whole URL, one without with the URL past its scheme.
        auto& prefixes = added.pattern.find("://") != std::string::npos ? url_prefixes_with_scheme_ : url_prefixes_;
        prefixes.try_emplace(added.pattern, index);
        AddLength(url_prefix_lengths_, added.pattern.size());
    }
}

// The longest prefix wins; of two as long, the earlier rule.
const ServiceRule* ServiceTable::BestUrlRule(std::string_view url) const {
    const std::string_view past_scheme = WithoutScheme(url);
    for (const std::size_t length : url_prefix_lengths_) {
        const ServiceRule* with = length <= url.size() ? Find(url_prefixes_with_scheme_, url.substr(0, length)) : nullptr;
        const ServiceRule* without =
            length <= past_scheme.size() ? Find(url_prefixes_, past_scheme.substr(0, length)) : nullptr;
        // Both point into rules_, so the lower address is the earlier rule, provided the elements
        // lie in one contiguous array.
        if (with && without) return std::min(with, without);
        if (with || without) return with ? with : without;
    }
    return nullptr;
}

// A suffix ends the host where it is the whole host, starts with a dot or follows one
// ("example.test" ends "www.example.test", not "badexample.test"): the ends of the host as long as
// a suffix are tried there, the longest first.
const ServiceRule* ServiceTable::BestHostRule(std::string_view host) const {
    for (const std::size_t length : host_suffix_lengths_) {
        if (length > host.size()) continue;
        const std::size_t start = host.size() - length;
        // The test of start comes first because host[start - 1] does not exist for a suffix as
        // long as the host.
        if (start != 0 && host[start] != '.' && host[start - 1] != '.') continue;
        if (const ServiceRule* rule = Find(host_suffixes_, host.substr(start))) return rule;
    }
    return nullptr;
}

// Any URL prefix beats any host suffix, however long, and the URL's own host is tried before the
// domain. An empty URL matches nothing, since patterns have at least one character, and leaves the
// choice to the domain.
std::optional<std::uint32_t> ServiceTable::Match(std::string_view url, std::string_view domain) const {
    if (rules_.empty()) return std::nullopt;
    const ServiceRule* rule = BestUrlRule(url);
    if (!rule) rule = BestHostRule(HostOfUrl(url));
    if (!rule) rule = BestHostRule(HostOfUrl(domain));
    if (!rule) return std::nullopt;
    return rule->id;
}

std::optional<std::uint32_t> ServiceTable::IdOf(std::string_view name) const {
    const auto found = rule_of_name_.find(name);
    if (found == rule_of_name_.end()) return std::nullopt;
    return rules_[found->second].id;
}

// The pointer leads into the table's own rule, so it must not outlive the table or be kept while
// rules are added.
const std::string* ServiceTable::NameOf(std::uint32_t id) const {
    const auto found = rule_of_id_.find(id);
    return found == rule_of_id_.end() ? nullptr : &rules_[found->second].name;
}

}  // namespace qarvo_pcap
