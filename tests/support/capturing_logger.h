#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logger.h"

namespace qarvo3::testing {

// Keeps every message it is given, for tests that check texts and levels.
class CapturingLogger : public common::ILogger {
public:
    struct Record {
        unsigned level;
        std::string message;
        std::string file;
        unsigned line;
    };

    explicit CapturingLogger(int threshold = 0) { level = threshold; }

    void Log(unsigned lvl, const std::string& message, const SourceLocation& location) override {
        std::lock_guard lock(mutex_);
        records_.push_back({lvl, message, location.file_name(), static_cast<unsigned>(location.line())});
    }

    std::vector<Record> Records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const Record& r : Records()) out.push_back(r.message);
        return out;
    }
    // True when some record satisfies the predicate.
    template <class Pred>
    bool Any(Pred pred) const {
        const auto records = Records();
        return std::any_of(records.begin(), records.end(), pred);
    }
    // True when some message at the given level equals the text.
    bool Has(unsigned lvl, std::string_view text) const {
        return Any([&](const Record& r) { return r.level == lvl && r.message == text; });
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

}  // namespace qarvo3::testing
