// Writes the source file of the databases built into the library: every database the library
// compiles when every built-in protocol is enabled (the dissectors' own and the prefilter's,
// those of carrying protocols included), serialized, and every expression width the prefilter
// asks for, each with the description it was worked out from. Run by the build; the file is
// rewritten only when its text changes.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <hs/hs.h>

#include "hyperscan/precompiled_databases.h"
#include "prefilter/prefilter.h"
#include "protocol_bundle.h"

namespace {

std::map<std::string, std::string>& Recorded() {
    static std::map<std::string, std::string> recorded;  // description -> serialized bytes
    return recorded;
}

void Record(std::string_view description, std::string_view bytes) {
    Recorded().emplace(std::string(description), std::string(bytes));
}

int NoService(const char*, std::uint32_t, const char*, std::uint32_t, std::uint32_t*, void*) {
    return QARVO_NOT_FOUND;
}

void CompileEveryDatabase() {
    qarvo3::ProtocolBundle bundle(nullptr, nullptr);
    bundle.SetCasbMatchCallback(NoService, nullptr);
    if (bundle.ToggleAllProtocols(true) != qarvo3::Result::Success)
        throw std::runtime_error("enabling every protocol failed");
    const auto scanners = qarvo3::ContentScanners::Compile(bundle.GetEnabledDissectors(), nullptr,
                                                           qarvo3::PrecompiledDatabases::None());
    for (const qarvo3::ContentDatabaseKey& key : scanners->DeferredKeys()) scanners->FindDeferred(key);
}

// Octal escapes of three digits end by themselves, so the next character never joins them.
std::string Literal(std::string_view bytes) {
    std::string out = "\"";
    std::size_t line = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' ') {
            out += c;
            ++line;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            out += escape;
            line += 4;
        }
        if (line >= 96) {
            out += "\"\n    \"";
            line = 0;
        }
    }
    return out + "\"";
}

std::string SourceText() {
    std::ostringstream out;
    out << "// Written by the build (write_built_in_databases): the databases compiled ahead of time.\n"
           "#include \"hyperscan/precompiled_databases.h\"\n\n"
           "namespace qarvo3 {\nnamespace {\n\n";
    std::size_t index = 0;
    for (const auto& [description, bytes] : Recorded()) {
        out << "constexpr char kDescription" << index << "[] =\n    " << Literal(description) << ";\n";
        out << "alignas(16) constexpr char kBytes" << index << "[] =\n    " << Literal(bytes) << ";\n\n";
        ++index;
    }
    out << "constexpr PrecompiledDatabase kEntries[] = {\n";
    for (std::size_t i = 0; i < index; ++i)
        out << "    {{kDescription" << i << ", sizeof kDescription" << i << " - 1}, {kBytes" << i << ", sizeof kBytes"
            << i << " - 1}},\n";
    if (index == 0) out << "    {},\n";  // an array may not be empty
    out << "};\n\n}  // namespace\n\n"
           "std::span<const PrecompiledDatabase> BuiltInDatabaseEntries() noexcept {\n"
        << "    return std::span<const PrecompiledDatabase>(kEntries, " << index << ");\n}\n\n"
        << "}  // namespace qarvo3\n";
    return out.str();
}

void WriteIfChanged(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.is_open() && old == text) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    try {
        qarvo3::SetPrecompileObserver(Record);
        CompileEveryDatabase();
        qarvo3::SetPrecompileObserver(nullptr);
        WriteIfChanged(argv[1], SourceText());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
