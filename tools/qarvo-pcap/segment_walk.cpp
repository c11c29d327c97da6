#include "segment_walk.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace qarvo_pcap {
namespace {

class SegmentWalker {
public:
    SegmentWalker(const PcapFile& file, const SegmentWalkSettings& settings, const FrameOwner& owner,
                  const SegmentTaker& take)
        : file_(file),
          settings_(settings),
          owner_(owner),
          take_(take),
          segments_(std::max<std::size_t>(
              1, (file.Size() - file.FirstRecord() + settings.segment_bytes - 1) / settings.segment_bytes)),
          // Each walker has a segment of its own to walk, however few are allowed ahead.
          ahead_(std::max<std::size_t>(settings.ahead, settings.walkers)),
          next_start_(file.FirstRecord()) {}

    WalkOutcome Run() {
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < settings_.walkers; ++i)
            helpers.emplace_back([this] {
                ::pthread_setname_np(::pthread_self(), "qarvo-walk");  // for profilers and top
                Walk();
            });
        Walk();
        for (auto& helper : helpers) helper.join();
        return {records_, damage_};
    }

private:
    // Under mutex_: every segment handed over, or damage found.
    bool Stopped() const { return damage_ || handed_over_ == segments_; }

    // A segment holds the records that start in its stretch of the file.
    std::size_t SegmentBegin(std::size_t number) const {
        return std::min(file_.FirstRecord() + number * settings_.segment_bytes, file_.Size());
    }

    // On every walker's thread: takes the next segment, walks it, and hands over what is confirmed.
    void Walk() {
        while (true) {
            std::size_t number = 0;
            std::optional<std::size_t> start;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [this] { return Stopped() || next_segment_ < handed_over_ + ahead_; });
                if (Stopped() || next_segment_ == segments_) return;
                number = next_segment_++;
                if (number == handed_over_) start = next_start_;  // known: nothing to guess
            }
            if (!start) start = file_.GuessRecordStart(SegmentBegin(number), SegmentBegin(number + 1));
            std::optional<Segment> segment;
            if (start) segment = WalkFrom(number, *start);
            std::lock_guard lock(mutex_);
            walked_.emplace(number, std::move(segment));
            HandOverConfirmed();
        }
    }

    Segment WalkFrom(std::size_t number, std::size_t start) const {
        Segment segment;
        segment.number = number;
        segment.start = start;
        segment.frames.resize(settings_.owners);
        PcapFile::Cursor cursor(file_, start);
        CaptureRecord record;
        const std::size_t end = SegmentBegin(number + 1);
        while (cursor.Offset() < end && cursor.Next(record)) {
            if (const std::optional<std::size_t> owner = owner_(record.frame))
                segment.frames[*owner].push_back({segment.records, cursor.RecordOffset()});
            ++segment.records;
        }
        segment.end = cursor.Offset();
        segment.damage = cursor.Damage();
        return segment;
    }

    // Under mutex_: hands over the walked segments that come next in file order, walking a segment
    // again from its true start when its guess was wrong or found nothing.
    void HandOverConfirmed() {
        for (auto found = walked_.find(handed_over_); !Stopped() && found != walked_.end();
             found = walked_.find(handed_over_)) {
            std::optional<Segment> segment = std::move(found->second);
            walked_.erase(found);
            if (!segment || segment->start != next_start_) segment = WalkFrom(handed_over_, next_start_);
            segment->first_index = records_;
            take_(*segment);
            records_ += segment->records;
            next_start_ = segment->end;
            if (segment->damage) damage_ = std::move(segment->damage);
            ++handed_over_;
            room_.notify_all();
        }
    }

    const PcapFile& file_;
    const SegmentWalkSettings& settings_;
    const FrameOwner& owner_;
    const SegmentTaker& take_;
    const std::size_t segments_;
    const std::size_t ahead_;

    std::mutex mutex_;  // guards all that follows
    std::condition_variable room_;
    std::size_t next_segment_ = 0;  // to be walked
    std::size_t handed_over_ = 0;   // segments, in file order
    std::size_t next_start_;        // of the next segment to hand over
    std::map<std::size_t, std::optional<Segment>> walked_;  // waiting for their turn; none: no start found
    std::uint64_t records_ = 0;                             // handed over
    std::optional<std::string> damage_;
};

}  // namespace

WalkOutcome WalkSegments(const PcapFile& file, const SegmentWalkSettings& settings, const FrameOwner& owner,
                         const SegmentTaker& take) {
    return SegmentWalker(file, settings, owner, take).Run();
}

}  // namespace qarvo_pcap
