// The host's cloud-service table behind the library's matcher callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qarvo_pcap {

struct ServiceRule {
    enum class Kind : std::uint8_t { HostSuffix, UrlPrefix };
    Kind kind = Kind::HostSuffix;
    std::string pattern;  // lower case
    std::uint32_t id = 0;
    std::string name;
};

// Rules read from a services file: one per line, "host <suffix> <id> <name>"
// or "url <prefix> <id> <name>"; '#' starts a comment. Immutable once loaded,
// so the library may call the matcher from several workers at once.
class ServiceTable {
public:
    // Throws std::runtime_error "<file>:<line>: <what is wrong>" on a bad file.
    static ServiceTable Load(const std::string& path);
    static ServiceTable Parse(std::string_view text, const std::string& source_name);

    // A URL rule whose prefix the URL starts with (the longest), else a host
    // rule whose suffix ends the URL's host, else one that ends `domain`.
    std::optional<std::uint32_t> Match(std::string_view url, std::string_view domain) const;
    std::optional<std::uint32_t> IdOf(std::string_view name) const;
    const std::string* NameOf(std::uint32_t id) const;

private:
    // The first rule of each lower-case pattern (of equally long matches, the first wins).
    using PatternIndex = std::unordered_map<std::string, std::uint32_t>;
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };

    void Add(ServiceRule rule);
    const ServiceRule* Find(const PatternIndex& index, std::string_view text) const;  // without case
    const ServiceRule* BestUrlRule(std::string_view url) const;
    const ServiceRule* BestHostRule(std::string_view host) const;

    std::vector<ServiceRule> rules_;
    PatternIndex host_suffixes_;
    std::vector<std::size_t> host_suffix_lengths_;  // each once, longest first: only ends that long are looked up
    PatternIndex url_prefixes_with_scheme_;  // compared with the whole URL
    PatternIndex url_prefixes_;              // compared with the URL past its scheme
    std::vector<std::size_t> url_prefix_lengths_;  // of both kinds, each once, longest first
    std::unordered_map<std::uint32_t, std::uint32_t> rule_of_id_;                              // its first rule
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> rule_of_name_;  // its first rule
};

// The host part of a URL or of a bare host name: no scheme, user, port or path.
std::string_view HostOfUrl(std::string_view url);

}  // namespace qarvo_pcap
