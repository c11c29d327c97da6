#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "classifier/dissector.h"
#include "foundation/net.h"
#include "foundation/result.h"
#include "support/bytes.h"

namespace qarvo3::testing {

// One answer of a scripted Dissect.
struct ScriptedAnswer {
    Result result = Result::NeedMoreData;
    std::string tunnel = {};     // inner payload handed back, when not empty
    bool add_protocol = false;   // AddProtocol of its own id
    bool finish = false;         // Finish of the result
};

// A dissector that answers from a script, for classifier and prefilter tests. Its per-flow state
// is the ssh alternative, which it never reads.
class ScriptedDissector : public DissectorBase {
public:
    using Answer = ScriptedAnswer;
    // What one Dissect call was given.
    struct Call {
        std::string payload;
        ProtocolId common_protocol_id;
    };

    ScriptedDissector(ProtocolId id, std::vector<ContentPattern> patterns, Answer fallback = {})
        : DissectorBase(id, "fake" + std::to_string(id), Signature{{}, std::move(patterns)}),
          fallback_(std::move(fallback)) {}

    // Answers used in this order; the fallback after them.
    void Script(std::vector<Answer> answers) { script_.assign(answers.begin(), answers.end()); }
    // Without recording, Dissect allocates nothing itself.
    void Record(bool record) { record_ = record; }
    const std::vector<Call>& Calls() const { return calls_; }

    void AllocateScratch(Scratch&) override {}
    Result Dissect(const PacketInfo& packet, DissectArguments& arguments) const override {
        if (record_) calls_.push_back({std::string(net::AsText(packet.data)), packet.common_protocol_id});
        Answer answer = fallback_;
        if (!script_.empty()) {
            answer = std::move(script_.front());
            script_.pop_front();
        }
        if (!answer.tunnel.empty()) {
            tunnels_.push_back(std::move(answer.tunnel));  // a deque keeps earlier ones in place
            *arguments.tunnel_data = AsData(tunnels_.back());
        }
        if (answer.add_protocol) arguments.result->AddProtocol(GetProtocolId());
        if (answer.finish) arguments.result->Finish();
        return answer.result;
    }
    Result AttributeRegister(std::string_view) override { return Result::NotFound; }
    Result AttributeDeregister(std::string_view) override { return Result::NotFound; }
    Result GetConfigParameter(std::string_view, std::any&) const override { return Result::NotFound; }
    Result SetConfigParameter(std::string_view, const std::any&) override { return Result::NotFound; }
    DissectorContext CreateParserContext() const override { return DissectorContext{std::in_place_index<11>}; }

private:
    Answer fallback_;
    bool record_ = true;
    mutable std::deque<Answer> script_;
    mutable std::vector<Call> calls_;
    mutable std::deque<std::string> tunnels_;
};

inline ContentPattern TcpPattern(std::string expression, net::Direction direction = net::Direction::Undefined) {
    return ContentPattern{std::move(expression), direction, PatternKey{kIpProtocolTcp}};
}
inline ContentPattern TunnelPattern(std::string expression, ProtocolId carrier) {
    return ContentPattern{std::move(expression), net::Direction::Undefined, PatternKey{std::in_place_index<1>, carrier}};
}

}  // namespace qarvo3::testing
