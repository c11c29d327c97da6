#pragma once

#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "classifier/classification_result.h"
#include "classifier/dissector_context.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/protocol_table.h"
#include "foundation/result.h"
#include "hyperscan/hyperscan.h"
#include "qarvo3.h"
#include "services/casb_classifier.h"

namespace qarvo3 {

class Configuration;

// The packet being classified.
struct PacketInfo {
    net::Data data;                              // valid for the duration of the processing call
    net::Direction direction = net::Direction::Undefined;
    const qarvo_flow_tuple_t* tuple = nullptr;
    ProtocolId common_protocol_id = 0;           // carrying protocol of tunnelled payload, else 0
};

// What Dissect receives besides the packet; no pointer is ever null.
struct DissectArguments {
    DissectorContext* context;      // this dissector's per-flow state
    net::Data* tunnel_data;         // where inner payload may be left for the classifier
    ClassificationResult* result;   // the flow's result
    Scratch* scratch;               // the worker's scratch space
};

// Alternative 0: IP protocol number of the flow; alternative 1: id of the carrying protocol.
using PatternKey = std::variant<std::uint8_t, ProtocolId>;

inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolUdp = 17;

struct ContentPattern {
    std::string expression;  // flags inline, e.g. "(?i)"
    net::Direction direction = net::Direction::Undefined;  // Undefined: both directions
    PatternKey key;
    // Optional: an expression that matches exactly the payloads `expression` matches among those
    // of at most `short_size` bytes, and scans them faster. Such payloads are scanned with it.
    std::string short_expression{};
    std::size_t short_size = 0;
};

// What a dissector offers the prefilter. Selection is by content alone.
//
// The prefilter compiles one database per direction and key, and a match reports the dissector's
// id; so a dissector offers at most one pattern per direction and key, and several forms of its
// start go into that one expression as alternatives (JoinAlternation).
struct Signature {
    std::vector<std::uint16_t> ports;
    std::vector<ContentPattern> patterns;
};

// "(t1|t2|...)": the tokens as one group of alternatives, each byte that is not a letter or a
// digit written as \xNN, so a token is matched literally.
std::string JoinAlternation(std::span<const std::string_view> tokens);
inline std::string JoinAlternation(std::initializer_list<std::string_view> tokens) {
    return JoinAlternation(std::span<const std::string_view>(tokens.begin(), tokens.size()));
}

// A protocol's registry record.
struct DissectorInfo {
    ProtocolId id = 0;
    std::string name;       // short name used for look-ups and toggles
    std::string long_name;
    FamilyId family = 0;
    ProtocolTags tags = 0;
};

// The largest protocol id; the exclusion set and the prefilter's id table have one slot more.
inline constexpr ProtocolId kMaxProtocolId = protocols::kMaxId;

// One object per enabled protocol, shared by every worker: Dissect and CreateParserContext are
// const and keep everything of a flow in its DissectorContext.
class IDissector {
public:
    virtual ~IDissector() = default;
    virtual ProtocolId GetProtocolId() const = 0;
    virtual const std::string& GetName() const = 0;
    virtual const Signature& GetSignature() const = 0;
    virtual void AllocateScratch(Scratch& scratch) = 0;
    virtual Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const = 0;
    virtual Result AttributeRegister(std::string_view name) = 0;
    virtual Result AttributeDeregister(std::string_view name) = 0;
    virtual Result GetConfigParameter(std::string_view key, std::any& value) const = 0;
    virtual Result SetConfigParameter(std::string_view key, const std::any& value) = 0;
    virtual DissectorContext CreateParserContext() const = 0;
};

class DissectorBase : public IDissector {
public:
    DissectorBase(ProtocolId id, std::string name, Signature signature)
        : id_(id), name_(std::move(name)), signature_(std::move(signature)) {}

    ProtocolId GetProtocolId() const override { return id_; }
    const std::string& GetName() const override { return name_; }
    const Signature& GetSignature() const override { return signature_; }

private:
    ProtocolId id_;
    std::string name_;
    Signature signature_;
};

// What a dissector's factory is given. Never deleted through this interface.
class IDissectorParametersProvider {
public:
    virtual utils::LoggerPtr GetLogger() const = 0;
    virtual std::shared_ptr<Configuration> GetConfiguration() const = 0;
    virtual CasbClassifier::Ptr GetCasbClassifier() const = 0;

protected:
    ~IDissectorParametersProvider() = default;
};

// The enabled dissector objects by protocol id, owned by the registry; workers and flows keep
// raw pointers to them.
using EnabledDissectors = std::unordered_map<ProtocolId, std::unique_ptr<IDissector>>;

}  // namespace qarvo3
