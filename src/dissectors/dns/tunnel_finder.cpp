#include "dissectors/dns/tunnel_finder.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>

#include "dissectors/dns/records.h"

namespace qarvo3::dns {
namespace {

constexpr std::uint8_t kNoBin = 0xFF;

// '-' 0, '0'-'9' 1-10, 'A'-'Z' 11-36, '_' 37, 'a'-'z' 38-63.
constexpr std::uint8_t BinOf(unsigned c) noexcept {
    if (c == '-') return 0;
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(1 + (c - '0'));
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint8_t>(11 + (c - 'A'));
    if (c == '_') return 37;
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(38 + (c - 'a'));
    return kNoBin;
}

constexpr std::array<std::uint8_t, 256> kBins = [] {
    std::array<std::uint8_t, 256> bins{};
    for (unsigned c = 0; c < bins.size(); ++c) bins[c] = BinOf(c);
    return bins;
}();

// The bin's bit in a used-bin mask, 0 for a byte outside the bins.
constexpr std::array<std::uint64_t, 256> kBinBits = [] {
    std::array<std::uint64_t, 256> bits{};
    for (unsigned c = 0; c < bits.size(); ++c)
        if (kBins[c] != kNoBin) bits[c] = std::uint64_t{1} << kBins[c];
    return bits;
}();

// A name over fewer bins cannot pass the entropy threshold: with k >= 3 bins used, the entropy
// is at most log2(k), also when bytes outside the bins leave the shares short of 1 (fewer bins
// give at most 1.1), and log2(24) = 4.585 is below it. Such names skip the computation.
constexpr int kMinBinsAboveThreshold = 25;

constexpr std::size_t kLongLabelMin = 41;
constexpr std::size_t kLongLabelMax = 63;
constexpr std::uint8_t kRunScoreEvery = 3;

// Weighed types without an enumerator: the MAILB and MAILA questions, DOA and DLV.
constexpr std::uint16_t kTypeMailB = 253;
constexpr std::uint16_t kTypeMailA = 254;
constexpr std::uint16_t kTypeDoa = 259;
constexpr std::uint16_t kTypeDlv = 32769;

std::uint8_t TypeWeight(std::uint16_t type) noexcept {
    using T = ResourceRecordTypes;
    switch (type) {
        case TypeNumber(T::Null): case TypeNumber(T::Key): return 2;
        case TypeNumber(T::Md): case TypeNumber(T::Mf): case TypeNumber(T::Mb): case TypeNumber(T::Mg):
        case TypeNumber(T::Mr): case TypeNumber(T::Wks): case TypeNumber(T::Hinfo): case TypeNumber(T::Minfo):
        case TypeNumber(T::Rp): case TypeNumber(T::X25): case TypeNumber(T::Isdn): case TypeNumber(T::Rt):
        case TypeNumber(T::Nsap): case TypeNumber(T::NsapPtr): case TypeNumber(T::Sig): case TypeNumber(T::Px):
        case TypeNumber(T::Gpos): case TypeNumber(T::Nxt): case TypeNumber(T::Eid): case TypeNumber(T::Nimloc):
        case TypeNumber(T::Atma): case TypeNumber(T::A6): case TypeNumber(T::Sink): case TypeNumber(T::Apl):
        case TypeNumber(T::Ninfo): case TypeNumber(T::Rkey): case TypeNumber(T::TaLink): case kTypeMailB:
        case kTypeMailA: case kTypeDoa: case kTypeDlv:
            return 1;
        default:
            return type >= TypeNumber(T::Spf) && type <= TypeNumber(T::Lp) ? 1 : 0;
    }
}

template <class T>
void SaturatingAdd(T& counter, std::size_t n) noexcept {
    const std::size_t room = std::numeric_limits<T>::max() - counter;
    counter = static_cast<T>(counter + std::min(n, room));
}

// Adds the bytes' counts to their bins; counts saturate, so no input wraps them.
void AddCounts(std::string_view bytes, std::array<std::uint16_t, 64>& counts) noexcept {
    for (const char ch : bytes) {
        const std::uint8_t bin = kBins[static_cast<unsigned char>(ch)];
        if (bin != kNoBin) SaturatingAdd(counts[bin], 1);
    }
}

// count * log2(count) for every count a name can reach; built once, read-only after.
const std::array<double, 256>& CountLogTable() noexcept {
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (std::size_t c = 1; c < t.size(); ++c) t[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
        return t;
    }();
    return table;
}

double CountLog(std::uint16_t count) noexcept {
    const auto& table = CountLogTable();
    return count < table.size() ? table[count] : count * std::log2(static_cast<double>(count));
}

}  // namespace

void TunnelFinder::AddScore(std::uint8_t points) noexcept { SaturatingAdd(score_, points); }

// The counters live in locals for the loop. The loop only marks bins and counts runs; the
// bins' counts wait until the entropy is asked for.
void TunnelFinder::AddLabel(std::string_view label) noexcept {
    if (label.size() >= kLongLabelMin && label.size() <= kLongLabelMax) AddScore(1);
    std::uint64_t used = used_bins_;
    std::size_t other = 0;
    std::size_t runs = 0;
    unsigned char previous = 0;
    std::uint8_t repeats = 0;
    // While the name fits the room its bytes are kept in the same pass.
    const bool keep = !counted_ && label.size() <= kept_.size() - kept_size_;
    if (!keep) CountLabel(label);
    char* kept = kept_.data() + kept_size_;
    for (const char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep) *kept++ = ch;
        used |= kBinBits[c];
        other += kBinBits[c] == 0 ? 1 : 0;
        if (c != previous) {
            previous = c;
            repeats = 0;
        } else if (++repeats == kRunScoreEvery) {
            ++runs;
            repeats = 0;
        }
    }
    if (keep) kept_size_ = static_cast<std::uint16_t>(kept_size_ + label.size());
    used_bins_ = used;
    SaturatingAdd(other_bytes_, other);
    SaturatingAdd(score_, runs);  // the score saturates: the order of the points does not matter
    SaturatingAdd(labels_, 1);
    SaturatingAdd(name_length_, label.size());
}

// A label that does not fit the room: from here on the name is counted bin by bin.
void TunnelFinder::CountLabel(std::string_view label) noexcept {
    if (!counted_) {
        histogram_.fill(0);
        AddCounts(std::string_view(kept_.data(), kept_size_), histogram_);
        counted_ = true;
    }
    AddCounts(label, histogram_);
}

// H = -sum p log2 p with p = c / n, as log2(n) * (sum c) / n - (sum c log2 c) / n: one log2 per
// name instead of one per bin. Only the used bins are visited, in bin order: an empty bin adds
// exactly 0 to both sums.
double TunnelFinder::NameEntropy() const noexcept {
    if (name_length_ == 0) return 0.0;
    Histogram kept_counts;
    if (!counted_) {
        kept_counts.fill(0);
        AddCounts(std::string_view(kept_.data(), kept_size_), kept_counts);
    }
    const Histogram& counts = counted_ ? histogram_ : kept_counts;
    double binned = 0.0;
    double weighted = 0.0;
    for (std::uint64_t bins = used_bins_; bins != 0; bins &= bins - 1) {
        const std::uint16_t count = counts[static_cast<std::size_t>(std::countr_zero(bins))];
        binned += count;
        weighted += CountLog(count);
    }
    const double n = name_length_;
    return (std::log2(n) * binned - weighted) / n;
}

void TunnelFinder::SummarizeByName() noexcept {
    if (other_bytes_ > 0) AddScore(2);
    // A saturated length no longer bounds the bins' shares: compute in full then.
    // A name shorter than the bins it needs cannot use them: it is let off before the count.
    const bool enough_bins =
        name_length_ >= kMinBinsAboveThreshold && std::popcount(used_bins_) >= kMinBinsAboveThreshold;
    const bool may_pass = enough_bins || name_length_ == std::numeric_limits<std::uint16_t>::max();
    if (may_pass) {
        const double entropy = NameEntropy();
        if (entropy > kEntropyThreshold) {
            QARVO_LOG(logger_, 1u, "Exceed entropy value  [{}] +1.", entropy);
            AddScore(1);
        }
    }
    ClearName();
}

void TunnelFinder::ClearName() noexcept {
    used_bins_ = 0;
    kept_size_ = 0;
    counted_ = false;
    name_length_ = 0;
    other_bytes_ = 0;
    labels_ = 0;
}

void TunnelFinder::CheckRecordType(std::uint16_t type) noexcept { AddScore(TypeWeight(type)); }

void TunnelFinder::CheckTtl(std::uint32_t ttl) noexcept {
    if (ttl == 0) AddScore(1);
}

void TunnelFinder::CheckTxtData(std::string_view text) noexcept {
    if (text.empty()) return;
    for (const std::string_view policy : {"v=spf1", "v=DKIM1", "v=DMARC1"})
        if (text.find(policy) != std::string_view::npos) return;
    if (text.find("NoCMD") != std::string_view::npos) {
        AddScore(2);
        return;
    }
    // Bytes 0x20-0x7E are printable in every locale; only the others ask the locale.
    const bool unprintable = std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 || c > 0x7E) && std::isprint(c) == 0;
    });
    if (unprintable) AddScore(1);
}

void TunnelFinder::SummarizeByRecord() noexcept {
    if (!detected_ && score_ >= kDetectScore) detected_ = true;
    score_ = 0;
}

}  // namespace qarvo3::dns
