#include "services.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace qarvo_pcap {
namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Keeps the lengths longest first, each once.
void AddLength(std::vector<std::size_t>& lengths, std::size_t length) {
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
    if (!rest.empty() && rest.front() == '[') return rest.substr(1, std::min(rest.find(']'), rest.size()) - 1);
    return rest.substr(0, std::min(rest.find(':'), rest.size()));
}

ServiceTable ServiceTable::Load(const std::string& path) {
    // A directory opens and reads as an empty file.
    std::error_code error;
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
        text.remove_prefix(std::min(eol + 1, text.size()));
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

namespace {

// Eight bytes at once, 'A' to 'Z' made lower case: the matcher hashes a URL and a few host
// suffixes for every request the library sees.
std::uint64_t LowerWord(std::uint64_t word) {
    constexpr std::uint64_t kEach = 0x0101010101010101ull;
    const std::uint64_t low7 = word & 0x7f * kEach;
    const std::uint64_t from_a = low7 + (0x80 - 'A') * kEach;      // top bit: the byte is 'A' or above
    const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kEach;  // top bit: the byte is above 'Z'
    const std::uint64_t upper = from_a & ~past_z & ~word & 0x80 * kEach;
    return word | upper >> 2;
}

std::uint64_t HashNoCase(std::string_view text) {
    constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ull;
    const auto mix = [](std::uint64_t hash, std::uint64_t word) { return (std::rotl(hash, 23) ^ LowerWord(word)) * kMix; };
    std::uint64_t hash = text.size() * kMix;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        hash = mix(hash, word);
    }
    if (at < text.size()) {
        std::uint64_t tail = 0;
        for (std::size_t i = at; i < text.size(); ++i)
            tail |= std::uint64_t{static_cast<unsigned char>(text[i])} << (i - at) * 8;
        hash = mix(hash, tail);
    }
    return hash ^ hash >> 29;
}

bool EqualsLower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return LowerChar(a) == b; });
}

}  // namespace

void ServiceTable::PatternIndex::Add(std::uint32_t rule, const std::vector<ServiceRule>& rules) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    const std::string& pattern = rules[rule].pattern;
    const std::uint64_t hash = HashNoCase(pattern);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.rule == kFree) {
            slot = {hash, rule};
            ++used_;
            return;
        }
        if (slot.hash == hash && rules[slot.rule].pattern == pattern) return;  // the first rule stays
    }
}

void ServiceTable::PatternIndex::Grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.rule == kFree) continue;
        std::size_t at = slot.hash & mask;
        while (slots_[at].rule != kFree) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

const ServiceRule* ServiceTable::PatternIndex::Find(std::string_view text, const std::vector<ServiceRule>& rules) const {
    if (used_ == 0) return nullptr;
    const std::uint64_t hash = HashNoCase(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask; slots_[at].rule != kFree; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && EqualsLower(text, rules[slot.rule].pattern)) return &rules[slot.rule];
    }
    return nullptr;
}

void ServiceTable::Add(ServiceRule rule) {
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
    rule_of_id_.try_emplace(rule.id, index);
    rule_of_name_.try_emplace(rule.name, index);
    rules_.push_back(std::move(rule));
    const ServiceRule& added = rules_.back();
    if (added.kind == ServiceRule::Kind::HostSuffix) {
        host_suffixes_.Add(index, rules_);
        AddLength(host_suffix_lengths_, added.pattern.size());
    } else {
        // A prefix with a scheme is compared with the whole URL, one without with the URL past its scheme.
        auto& prefixes = added.pattern.find("://") != std::string::npos ? url_prefixes_with_scheme_ : url_prefixes_;
        prefixes.Add(index, rules_);
        AddLength(url_prefix_lengths_, added.pattern.size());
    }
}

// The longest prefix wins; of two as long, the earlier rule.
const ServiceRule* ServiceTable::BestUrlRule(std::string_view url) const {
    const std::string_view past_scheme = WithoutScheme(url);
    for (const std::size_t length : url_prefix_lengths_) {
        const ServiceRule* with = length <= url.size() ? url_prefixes_with_scheme_.Find(url.substr(0, length), rules_) : nullptr;
        const ServiceRule* without =
            length <= past_scheme.size() ? url_prefixes_.Find(past_scheme.substr(0, length), rules_) : nullptr;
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
        if (start != 0 && host[start] != '.' && host[start - 1] != '.') continue;
        if (const ServiceRule* rule = host_suffixes_.Find(host.substr(start), rules_)) return rule;
    }
    return nullptr;
}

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

const std::string* ServiceTable::NameOf(std::uint32_t id) const {
    const auto found = rule_of_id_.find(id);
    return found == rule_of_id_.end() ? nullptr : &rules_[found->second].name;
}

}  // namespace qarvo_pcap
