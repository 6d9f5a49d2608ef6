// For the end-to-end tests: where the real programs are, and record files
// made from their text form with the records tool, as a sysop makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace testsupport {

inline const std::string KorvanexBinary = KORVANEX_BINARY_DIR "/korvanex";
inline const std::string RecordsToolBinary = KORVANEX_BINARY_DIR "/korvanex-records";

// Writes dir/name from the record text with `korvanex-records make`.
inline void MakeRecordFile(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
    const std::filesystem::path form = dir / (name + ".txt");
    WriteFile(form, text);
    std::string cmd = "'" + RecordsToolBinary + "' make '" + form.string() + "' '" + (dir / name).string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::filesystem::remove(form);
}

}  // namespace testsupport
