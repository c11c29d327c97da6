#pragma once

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "foundation/byte_reader.h"
#include "foundation/log_text.h"
#include "foundation/logger.h"
#include "foundation/net.h"
#include "foundation/result.h"
#include "stream_parser/accumulation_buffer.h"

namespace qarvo3::stream {

// Where one direction of a flow stopped: the bytes of a cut unit and the parser's step state.
// `pending` is set while the next payload of this direction must resume here; a position may be
// kept without bytes (a boundary inside an enclosing unit, or a body skipped by counting).
template <class StepState>
struct PendingUnit {
    AccumulationBuffer buffer;
    StepState state{};
    bool pending = false;
};

// One pending unit per direction: the two directions of a flow interleave freely, and a payload
// of one never disturbs a unit the other has cut.
template <class StepState>
struct SavedDirections {
    PendingUnit<StepState> request;
    PendingUnit<StepState> response;

    PendingUnit<StepState>* For(net::Direction direction) noexcept {
        if (direction == net::Direction::Request) return &request;
        if (direction == net::Direction::Response) return &response;
        return nullptr;
    }
};

// Base of the parsers that read protocol units cut across payloads. A parser is built on the
// stack for one payload; Derived provides SaveToMetaInfo(StepState&) const and
// LoadFromMetaInfo(const StepState&).
template <class Derived, class StepState>
class BasicStreamParser : protected utils::LoggerProviderRef {
protected:
    BasicStreamParser(const utils::LoggerPtr& logger, SavedDirections<StepState>& saved, std::size_t limit) noexcept
        : utils::LoggerProviderRef(logger), limit_(limit), saved_(saved) {}

    // Picks up where this direction stopped. NeedMoreData: the payload went into the cut unit,
    // which is still incomplete. Malformed: the payload has no direction.
    Result IsStream(net::Data payload, net::Direction direction) {
        unit_ = saved_.For(direction);
        if (unit_ == nullptr) {
            QARVO_LOG(GetLogger(), 4u, "Invalid payload direction [{}].", static_cast<unsigned>(direction));
            return Result::Malformed;
        }
        direction_ = direction;
        if (!unit_->pending) {
            if (!unit_->buffer.IsEmpty()) unit_->buffer.Clear();
            current_ = payload;
            return Result::Success;
        }
        if (unit_->buffer.GetMissing() == 0) {  // a position without bytes
            unit_->pending = false;
            current_ = payload;
            Self().LoadFromMetaInfo(unit_->state);
            return Result::Success;
        }
        std::size_t taken = 0;
        if (unit_->buffer.Append(payload, taken)) return Result::NeedMoreData;
        unit_->pending = false;
        current_ = unit_->buffer.GetData();
        next_ = payload.subspan(taken);
        QARVO_LOG(GetLogger(), 1u,
                  "CurrentData -> Buffer Size [{}] Direction [{}] Offset [{}] NextData -> Size [{}] Data : [{}].",
                  current_.size(), net::DirectionName(direction_), taken, next_.size(), LogBytes{next_});
        Self().LoadFromMetaInfo(unit_->state);
        return Result::Success;
    }

    // Makes sure the current data holds n bytes. NeedMoreData: the bytes at hand and the step
    // state were saved for the next payload of this direction. Failed: n exceeds the limit.
    Result EnsureData(std::size_t n) {
        if (current_.size() >= n) return Result::Success;
        if (HasData() && current_.size() >= n) return Result::Success;
        unit_->buffer.SetLimit(limit_);
        if (!unit_->buffer.Save(n, current_)) return Result::Failed;
        std::size_t taken = 0;
        if (!next_.empty() && !unit_->buffer.Append(next_, taken)) {
            // The rest of the payload completed the step: read it whole from the buffer.
            current_ = unit_->buffer.GetData();
            next_ = next_.subspan(taken);
            return Result::Success;
        }
        current_ = {};
        next_ = {};
        HoldState();
        return Result::NeedMoreData;
    }

    // EnsureData, and on Success a reader over exactly the n bytes it ensured. The reader does not
    // consume: the step drops what it used with Consume.
    Result EnsureData(std::size_t n, dissect_utils::ByteReader& reader) {
        const Result result = EnsureData(n);
        if (result == Result::Success) reader = dissect_utils::ByteReader(current_.first(n));
        return result;
    }

    // The bytes at hand, at most n of them, for a step that reads what has arrived so far.
    dissect_utils::ByteReader Available(std::size_t n) const noexcept {
        return dissect_utils::ByteReader(current_.first(std::min(n, current_.size())));
    }
    std::size_t AvailableSize() const noexcept { return current_.size(); }

    // Drops up to n bytes of the current data; answers how many were dropped.
    std::size_t Consume(std::size_t n) noexcept {
        n = std::min(n, current_.size());
        current_ = current_.subspan(n);
        return n;
    }

    // Keeps the parser's position, without bytes, for the next payload of this direction.
    void HoldPosition() {
        unit_->buffer.Clear();
        HoldState();
    }

    // True when bytes are left; moves on to the rest of the payload after a completed unit.
    bool HasData() noexcept {
        if (current_.empty() && !next_.empty()) {
            current_ = next_;
            next_ = {};
        }
        return !current_.empty();
    }

    // A completed unit's bytes are not kept past the payload.
    void EndPayload() noexcept {
        if (unit_ != nullptr && !unit_->pending && !unit_->buffer.IsEmpty()) unit_->buffer.Clear();
    }

    net::Data current_;
    net::Data next_;
    std::size_t limit_;
    net::Direction direction_ = net::Direction::Undefined;

private:
    Derived& Self() noexcept { return static_cast<Derived&>(*this); }
    void HoldState() {
        Self().SaveToMetaInfo(unit_->state);
        unit_->pending = true;
    }

    SavedDirections<StepState>& saved_;
    PendingUnit<StepState>* unit_ = nullptr;
};

}  // namespace qarvo3::stream
