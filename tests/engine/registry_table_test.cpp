// Every built-in dissector against its row of the protocol table: what the registry records,
// what the created object says of itself and where its per-flow state sits.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dissector_database.h"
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

TEST(RegistryTableTest, EveryRegisteredDissectorMatchesItsRow) {
    DissectorDatabase registry;
    ProtocolBundle::RegisterBuiltInDissectors(registry);
    const Provider provider;
    ASSERT_FALSE(registry.GetDissectorInfos().empty());
    const auto& by_name = registry.GetDissectorInfos().get<ByName>();
    for (const DissectorInfo& info : registry.GetDissectorInfos()) {
        SCOPED_TRACE(info.name);
        const ProtocolRow* row = RowOf(info.id);
        ASSERT_NE(nullptr, row) << "registered id " << info.id << " has no row";
        EXPECT_EQ(row->name, info.name);
        EXPECT_EQ(row->long_name, info.long_name);
        EXPECT_EQ(row->family, info.family);
        EXPECT_EQ(row->tags, info.tags);
        const auto named = by_name.find(std::string(row->name));
        ASSERT_NE(by_name.end(), named);
        EXPECT_EQ(row->id, named->id);

        const std::unique_ptr<IDissector>& dissector = registry.CreateDissector(row->id, provider);
        ASSERT_NE(nullptr, dissector);
        EXPECT_EQ(row->id, dissector->GetProtocolId());
        EXPECT_EQ(row->name, dissector->GetName());
        EXPECT_EQ(row->context_index, dissector->CreateParserContext().index());
        ExpectForeignContextFails(*dissector);
    }
}

}  // namespace
}  // namespace qarvo3
