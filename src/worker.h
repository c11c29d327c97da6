#pragma once

#include <cstdint>
#include <string>

#include "classifier/classifier.h"
#include "classifier/dissector.h"
#include "foundation/logger.h"
#include "qarvo3.h"
#include "foundation/result.h"
#include "worker_count.h"

// The flow record behind a qarvo_flow_t handle; the host's qarvo_result_t is its result.
struct qarvo_flow {
    qarvo3::ClassifierContext context;
    qarvo_flow_tuple_t tuple{};
    qarvo_flow_flags_t flags = 0;
};
// Every flow record has inline room for the largest dissector state; dissectors keep their bulk
// on the heap so that a flow costs less than a kilobyte.
static_assert(sizeof(qarvo_flow) < 1024, "the flow record grew past a kilobyte");

namespace qarvo3 {

// One host thread's classifier with its flows. Used by one thread at a time.
class Worker : private utils::LoggerProvider {
public:
    Worker(Classifier classifier, utils::LoggerPtr logger, WorkerCount live_workers = {});
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Enable(bool enable);
    bool IsEnabled() const noexcept { return enabled_; }

    qarvo_flow_t* OpenFlow(const qarvo_flow_tuple_t& tuple);
    Result CloseFlow(qarvo_flow_t* flow);
    // The bytes are not copied: they must stay valid until the processing call has returned.
    Result SetData(net::Data data, const timespec_t& timestamp, net::Direction direction);
    Result SetFlowFlags(qarvo_flow_t* flow, qarvo_flow_flags_t flags);
    const qarvo_flow_flags_t* GetFlowFlags(const qarvo_flow_t* flow) const noexcept { return &flow->flags; }
    Result Process(qarvo_flow_t* flow, const ClassificationResult** result);

private:
    bool ValidateFlowTuple(const qarvo_flow_tuple_t& tuple) const;

    Classifier classifier_;
    PacketInfo packet_;
    std::uint32_t open_flows_ = 0;
    bool enabled_ = true;
    WorkerCount live_workers_;
};

// Debug texts of a flow's tuple and of a payload.
std::string FormatTuple(const qarvo_flow_tuple_t& tuple);
std::string HexDump(net::Data data);

}  // namespace qarvo3
