#include "services.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qarvo_pcap {
namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The library asks for every request it sees: no copies here.
bool EqualsLower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return LowerChar(a) == b; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsLower(text.substr(0, prefix.size()), prefix);
}

// "example.test" ends "www.example.test" and "example.test", not "badexample.test".
bool HostEndsWith(std::string_view host, std::string_view suffix) {
    if (host.size() < suffix.size() || !EqualsLower(host.substr(host.size() - suffix.size()), suffix)) return false;
    return host.size() == suffix.size() || suffix.front() == '.' || host[host.size() - suffix.size() - 1] == '.';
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

void CheckConsistent(const std::vector<ServiceRule>& rules, const ServiceRule& rule) {
    for (const auto& other : rules) {
        if (other.id == rule.id && other.name != rule.name)
            throw std::runtime_error("service id " + std::to_string(rule.id) + " is already named '" + other.name + "'");
        if (other.name == rule.name && other.id != rule.id)
            throw std::runtime_error("service '" + rule.name + "' already has id " + std::to_string(other.id));
    }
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
            ServiceRule rule = ParseRule(line);
            CheckConsistent(table.rules_, rule);
            table.rules_.push_back(std::move(rule));
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(source_name + ":" + std::to_string(line_number) + ": " + e.what());
        }
    }
    return table;
}

const ServiceRule* ServiceTable::BestUrlRule(std::string_view url) const {
    const ServiceRule* best = nullptr;
    for (const auto& rule : rules_) {
        if (rule.kind != ServiceRule::Kind::UrlPrefix) continue;
        // A prefix with a scheme is compared with the whole URL, one without with the URL past its scheme.
        const bool with_scheme = rule.pattern.find("://") != std::string::npos;
        if (StartsWithNoCase(with_scheme ? url : WithoutScheme(url), rule.pattern) &&
            (!best || rule.pattern.size() > best->pattern.size()))
            best = &rule;
    }
    return best;
}

const ServiceRule* ServiceTable::BestHostRule(std::string_view host) const {
    const ServiceRule* best = nullptr;
    if (host.empty()) return best;
    for (const auto& rule : rules_) {
        if (rule.kind == ServiceRule::Kind::HostSuffix && HostEndsWith(host, rule.pattern) &&
            (!best || rule.pattern.size() > best->pattern.size()))
            best = &rule;
    }
    return best;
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
    for (const auto& rule : rules_)
        if (rule.name == name) return rule.id;
    return std::nullopt;
}

const std::string* ServiceTable::NameOf(std::uint32_t id) const {
    for (const auto& rule : rules_)
        if (rule.id == id) return &rule.name;
    return nullptr;
}

}  // namespace qarvo_pcap
