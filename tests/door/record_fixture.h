// Record fixtures for the door's tests: records made from field names and
// values (the same names the records tool reads), over a byte pattern that
// stands for everything the door does not interpret.
#pragma once

#include <unistd.h>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "door/run/records.h"
#include "support/files.h"

namespace testrec {

using Value = std::variant<long long, std::string>;
using Fields = std::vector<std::pair<std::string, Value>>;

// Every byte non-zero and different from its neighbours, so a byte that is
// lost or moved shows.
template <class Rec>
void FillPattern(Rec& rec) {
    for (std::size_t i = 0; i < rec.Raw.size(); ++i) rec.Raw[i] = static_cast<std::uint8_t>(1 + (i * 7) % 251);
}

// Sets the named fields and puts them into Raw; a name that is not a field
// of the record fails the test run loudly.
template <class Rec>
void SetFields(Rec& rec, const Fields& fields) {
    door::DecodeRecord(rec);
    for (const auto& [name, value] : fields) {
        bool found = false;
        door::VisitFields(rec, [&](const auto& fieldName, std::size_t, auto& field) {
            if (std::string_view(fieldName) != name) return;
            found = true;
            using T = std::remove_cvref_t<decltype(field)>;
            if constexpr (std::is_integral_v<T>) {
                field = static_cast<T>(std::get<long long>(value));
            } else {
                field = std::get<std::string>(value);
            }
        });
        if (!found) throw std::runtime_error("no field " + name);
    }
    door::EncodeRecord(rec);
}

template <class Rec>
std::vector<std::uint8_t> MakeRecord(const Fields& fields, bool pattern = true) {
    auto rec = std::make_unique<Rec>();
    if (pattern) FillPattern(*rec);
    SetFields(*rec, fields);
    return {rec->Raw.begin(), rec->Raw.end()};
}

inline void WriteBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using testsupport::TempDir;

}  // namespace testrec
