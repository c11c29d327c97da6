#pragma once

// The settings table of a dissector: every setting it has, with the value it starts from, values
// it refuses and takes and what it logs for each; keys it lacks; attributes it lacks.

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "classifier/dissector.h"
#include "support/capturing_logger.h"

namespace qarvo3::testing {

// A value handed to SetConfigParameter, and the text it logs (empty: not checked).
struct SettingValue {
    std::any value;
    std::string message = {};
};

// One setting. A refused value leaves the setting as it was; a taken one reads back as set.
struct SettingCase {
    std::string key;
    std::vector<SettingValue> refused = {};   // each answers Failed and logs at level 4
    std::vector<SettingValue> accepted = {};  // each answers Success and logs at level 1
    std::any initial = {};                    // empty: not checked
};

// A key the dissector lacks: getting and setting it answer NotFound, logging at level 4.
struct MissingSetting {
    std::string key;
    std::string get_message = {};  // empty: not checked
    std::string set_message = {};  // empty: not checked
    std::any value = std::uint8_t{1};  // what the dissector is asked to set
};

// Registering or deregistering any of these attributes answers NotFound.
struct MissingAttributes {
    std::vector<std::string> names = {"anything"};
    std::string message;  // logged at level 4; empty: not checked
};

struct SettingsTable {
    const CapturingLogger* logger = nullptr;  // where the messages are looked for
    std::vector<SettingCase> settings = {};
    std::vector<MissingSetting> missing = {{"no_such_setting"}};
    std::optional<MissingAttributes> attributes = {};  // none: not checked
};

// A setting's value as a failure shows it, with its type, so that values compare by it.
inline std::string ShowSetting(const std::any& v) {
    if (!v.has_value()) return "nothing";
    if (const auto* b = std::any_cast<bool>(&v)) return *b ? "bool true" : "bool false";
    if (const auto* n = std::any_cast<std::uint8_t>(&v)) return "uint8_t " + std::to_string(*n);
    if (const auto* n = std::any_cast<std::uint16_t>(&v)) return "uint16_t " + std::to_string(*n);
    if (const auto* n = std::any_cast<std::uint32_t>(&v)) return "uint32_t " + std::to_string(*n);
    if (const auto* n = std::any_cast<std::uint64_t>(&v)) return "uint64_t " + std::to_string(*n);
    if (const auto* n = std::any_cast<int>(&v)) return "int " + std::to_string(*n);
    if (const auto* s = std::any_cast<std::string>(&v)) return "string " + *s;
    ADD_FAILURE() << "a setting of a type the table cannot show: " << v.type().name();
    return v.type().name();
}

namespace settings_detail {

inline void ExpectLogged(const CapturingLogger* logger, unsigned level, const std::string& text) {
    if (text.empty()) return;
    if (logger == nullptr) {
        ADD_FAILURE() << "no logger to look for: " << text;
        return;
    }
    EXPECT_TRUE(logger->Has(level, text)) << text;
}

inline std::any Read(const IDissector& dissector, std::string_view key) {
    std::any value;
    EXPECT_EQ(Result::Success, dissector.GetConfigParameter(key, value));
    return value;
}

inline void ExpectSetting(IDissector& dissector, const CapturingLogger* logger, const SettingCase& c) {
    SCOPED_TRACE(c.key);
    const std::any before = Read(dissector, c.key);
    if (c.initial.has_value()) {
        EXPECT_EQ(ShowSetting(c.initial), ShowSetting(before));
    }
    for (const SettingValue& v : c.refused) {
        SCOPED_TRACE("refused " + ShowSetting(v.value));
        EXPECT_EQ(Result::Failed, dissector.SetConfigParameter(c.key, v.value));
        ExpectLogged(logger, 4, v.message);
        EXPECT_EQ(ShowSetting(before), ShowSetting(Read(dissector, c.key)));
    }
    for (const SettingValue& v : c.accepted) {
        SCOPED_TRACE("accepted " + ShowSetting(v.value));
        EXPECT_EQ(Result::Success, dissector.SetConfigParameter(c.key, v.value));
        ExpectLogged(logger, 1, v.message);
        EXPECT_EQ(ShowSetting(v.value), ShowSetting(Read(dissector, c.key)));
    }
}

inline void ExpectMissingSetting(IDissector& dissector, const CapturingLogger* logger, const MissingSetting& m) {
    SCOPED_TRACE("missing " + m.key);
    std::any read;
    EXPECT_EQ(Result::NotFound, dissector.GetConfigParameter(m.key, read));
    ExpectLogged(logger, 4, m.get_message);
    EXPECT_EQ(Result::NotFound, dissector.SetConfigParameter(m.key, m.value));
    ExpectLogged(logger, 4, m.set_message);
}

}  // namespace settings_detail

// Missing keys come first, so that each setting's first read also shows that setting them
// changed nothing; the settings keep the last value each took.
inline void ExpectSettings(IDissector& dissector, const SettingsTable& table) {
    for (const MissingSetting& m : table.missing) settings_detail::ExpectMissingSetting(dissector, table.logger, m);
    for (const SettingCase& c : table.settings) settings_detail::ExpectSetting(dissector, table.logger, c);
    if (!table.attributes) return;
    for (const std::string& name : table.attributes->names) {
        SCOPED_TRACE("attribute " + name);
        EXPECT_EQ(Result::NotFound, dissector.AttributeRegister(name));
        EXPECT_EQ(Result::NotFound, dissector.AttributeDeregister(name));
    }
    settings_detail::ExpectLogged(table.logger, 4, table.attributes->message);
}

}  // namespace qarvo3::testing
