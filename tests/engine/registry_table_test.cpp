// The protocol table against the library's protocols as they are fixed, and every built-in
// dissector against its row: what the registry records, what the created object says of itself
// and where its per-flow state sits. Both directions: every row is registered, and every
// registered dissector has its row.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "dissector_database.h"
#include "dissectors/template/dissector.h"
#include "foundation/protocol_table.h"
#include "protocol_bundle.h"
#include "services/casb_classifier.h"
#include "support/capturing_logger.h"

namespace qarvo3 {
namespace {

int NoService(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) { return -6; }

class Provider final : public IDissectorParametersProvider {
public:
    utils::LoggerPtr GetLogger() const override { return logger_; }
    std::shared_ptr<Configuration> GetConfiguration() const override { return nullptr; }
    CasbClassifier::Ptr GetCasbClassifier() const override { return casb_; }

private:
    utils::LoggerPtr logger_ = std::make_shared<testing::CapturingLogger>();
    CasbClassifier::Ptr casb_ = std::make_shared<CasbClassifier>(&NoService, nullptr, logger_);
};

const ProtocolRow* RowOf(ProtocolId id) {
    for (const ProtocolRow& row : kProtocolTable)
        if (row.id == id) return &row;
    return nullptr;
}

// The per-flow state of another dissector is answered with Failed, never thrown.
void ExpectForeignContextFails(const IDissector& dissector) {
    DissectorContext foreign;  // the empty alternative
    const std::uint8_t byte = 'G';
    qarvo_flow_tuple_t tuple{};
    tuple.protocol = kIpProtocolTcp;
    net::Data tunnel;
    ClassificationResult result;
    Scratch scratch;
    DissectArguments arguments{&foreign, &tunnel, &result, &scratch};
    const PacketInfo packet{net::Data(&byte, 1), net::Direction::Request, &tuple, 0};
    EXPECT_EQ(Result::Failed, dissector.Dissect(packet, arguments));
}

// The library's protocols, in registration order, written out: a change of the list shows here.
struct FixedRow {
    ProtocolId id;
    std::string_view name;
    std::string_view long_name;
    FamilyId family;
    ProtocolTags tags;
    std::vector<std::uint16_t> ports;
    std::size_t slot;
};

const std::vector<FixedRow> kFixedRows = {
    {1, "dns", "Domain Name Service", 4, 1, {53, 853, 1253}, 1},
    {16, "tunnel", "Domain Name Service with tunnel anomaly", 4, 1, {}, 1},
    {2, "ftp", "File Transfer Protocol", 6, 1, {21}, 2},
    {3, "http1", "HyperText Transfer Protocol", 3, 2, {80, 443, 8080}, 3},
    {4, "http2", "HyperText Transfer Protocol version 2", 3, 2, {80, 443, 8080}, 4},
    {5, "imap", "Internet Message Access Protocol", 4, 1, {143, 993}, 5},
    {12, "ipsec", "IPsec", 2, 4, {500, 4500}, 14},
    {13, "openvpn", "OpenVPN", 2, 4, {1194}, 6},
    {6, "pop3", "Post Office Protocol version 3", 5, 1, {110, 995}, 7},
    {11, "quic", "Quic", 4, 1, {443}, 8},
    {7, "smb", "Server Message Block", 7, 1, {445, 139}, 9},
    {8, "smtp", "Simple Mail Transfer Protocol", 5, 1, {25, 587, 465, 2525}, 10},
    {9, "ssh", "Secure Shell", 4, 1, {22}, 11},
    {10, "ssl", "Secure Socket Layer or Transport Layer Security", 1, 1, {443}, 12},
    {14, "wireguard", "WireGuard", 2, 1, {51820}, 13},
};

TEST(ProtocolTableTest, HoldsTheFixedProtocolsInRegistrationOrder) {
    ASSERT_EQ(kFixedRows.size(), kProtocolTable.size());
    for (std::size_t i = 0; i < kFixedRows.size(); ++i) {
        const FixedRow& want = kFixedRows[i];
        const ProtocolRow& row = kProtocolTable[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(want.id, row.id);
        EXPECT_EQ(want.name, row.name);
        EXPECT_EQ(want.long_name, row.long_name);
        EXPECT_EQ(want.family, row.family);
        EXPECT_EQ(want.tags, row.tags);
        EXPECT_EQ(want.slot, row.context_index);
    }
    EXPECT_EQ(16u, protocols::kMaxId);
    EXPECT_EQ(15u, FirstUnusedProtocolId());
    // The empty state, the fourteen slots of the rows and the template's.
    EXPECT_EQ(16u, std::variant_size_v<DissectorContext>);
    EXPECT_EQ(15u, kTemplateContextSlot);
}

// What the registered dissectors say of themselves: their records, ports and per-flow state.
TEST(ProtocolTableTest, RegisteredDissectorsCarryTheFixedValues) {
    DissectorDatabase registry;
    ProtocolBundle::RegisterBuiltInDissectors(registry);
    const Provider provider;
    const auto& by_id = registry.GetDissectorInfos().get<ById>();
    for (const FixedRow& want : kFixedRows) {
        SCOPED_TRACE(want.name);
        const auto info = by_id.find(want.id);
        ASSERT_NE(by_id.end(), info);
        EXPECT_EQ(want.name, info->name);
        EXPECT_EQ(want.long_name, info->long_name);
        EXPECT_EQ(want.family, info->family);
        EXPECT_EQ(want.tags, info->tags);
        const std::unique_ptr<IDissector>& dissector = registry.CreateDissector(want.id, provider);
        ASSERT_NE(nullptr, dissector);
        EXPECT_EQ(want.ports, dissector->GetSignature().ports);
        EXPECT_EQ(want.slot, dissector->CreateParserContext().index());
    }
}

TEST(RegistryTableTest, EveryRowIsRegistered) {
    DissectorDatabase registry;
    ProtocolBundle::RegisterBuiltInDissectors(registry);
    const auto& by_id = registry.GetDissectorInfos().get<ById>();
    const auto& by_name = registry.GetDissectorInfos().get<ByName>();
    for (const ProtocolRow& row : kProtocolTable) {
        SCOPED_TRACE(row.name);
        EXPECT_NE(by_id.end(), by_id.find(row.id)) << "row " << row.id << " is not registered";
        const auto named = by_name.find(std::string(row.name));
        ASSERT_NE(by_name.end(), named) << "no dissector is registered as " << row.name;
        EXPECT_EQ(row.id, named->id);
    }
    EXPECT_EQ(kProtocolTable.size(), registry.GetDissectorInfos().size());
}

TEST(RegistryTableTest, EveryRegisteredDissectorMatchesItsRow) {
    DissectorDatabase registry;
    ProtocolBundle::RegisterBuiltInDissectors(registry);
    const Provider provider;
    ASSERT_FALSE(registry.GetDissectorInfos().empty());
    for (const DissectorInfo& info : registry.GetDissectorInfos()) {
        SCOPED_TRACE(info.name);
        const ProtocolRow* row = RowOf(info.id);
        ASSERT_NE(nullptr, row) << "registered id " << info.id << " has no row";
        EXPECT_EQ(row->name, info.name);
        EXPECT_EQ(row->long_name, info.long_name);
        EXPECT_EQ(row->family, info.family);
        EXPECT_EQ(row->tags, info.tags);

        const std::unique_ptr<IDissector>& dissector = registry.CreateDissector(row->id, provider);
        ASSERT_NE(nullptr, dissector);
        EXPECT_EQ(row->id, dissector->GetProtocolId());
        EXPECT_EQ(row->name, dissector->GetName());
        EXPECT_EQ(row->context_index, dissector->CreateParserContext().index());
        ExpectForeignContextFails(*dissector);
    }
}

// The template dissector is for copying: the library neither registers it nor has its row.
TEST(RegistryTableTest, TheTemplateIsNotRegistered) {
    DissectorDatabase registry;
    ProtocolBundle::RegisterBuiltInDissectors(registry);
    const ProtocolRow& row = template_protocol::kTemplateRow;
    EXPECT_FALSE(HasProtocolRow(row.id));
    EXPECT_EQ(0u, registry.GetDissectorInfos().get<ById>().count(row.id));
    EXPECT_EQ(0u, registry.GetDissectorInfos().get<ByName>().count(std::string(row.name)));
    EXPECT_THROW(registry.CreateDissector(row.id, Provider()), std::runtime_error);
}

}  // namespace
}  // namespace qarvo3
