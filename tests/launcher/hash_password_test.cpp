// The bytes a password typed on the host stands for at the gate, and the
// passwords the gate's field could never take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/hash_password.h"

namespace {

TEST(GatePasswordBytes, TypedTextBecomesTheBytesTheGateCompares) {
    struct Case {
        std::string Typed, Bytes;
    };
    for (const Case& c : std::vector<Case>{
             {"Secret", "Secret"},
             {"caf\xc3\xa9 \xc3\x9c", "caf\x82 \x9a"},  // UTF-8 into code page 437, as a caller's typing
             {"caf\x82", "caf\x82"},                    // not UTF-8: already code page 437
             {std::string(255, 'x'), std::string(255, 'x')},
             {"\xe2\x96\x88~ ", "\xdb~ "},  // a block and the last printable ASCII
         }) {
        std::string why;
        auto bytes = launcher::GatePasswordBytes(c.Typed, why);
        ASSERT_TRUE(bytes) << c.Typed << ": " << why;
        EXPECT_EQ(*bytes, c.Bytes);
    }
}

TEST(GatePasswordBytes, APasswordNoCallerCouldTypeIsRefused) {
    struct Case {
        std::string Typed, Why;
    };
    for (const Case& c : std::vector<Case>{
             {"", "empty"},
             {std::string(256, 'x'), "longer than the 255"},
             {"ab\tc", "control character"},
             {"abc\x7f", "control character"},
             {"a\xe2\x82\xac", "code page 437 has not"},  // the euro sign
             {"a\xe2\x95\x90", "cursor key"},             // U+2550 is CDh, the Right key's code
             {"a\xd3", "cursor key"},                     // D3h taken as it is: the Del key's code
         }) {
        std::string why;
        EXPECT_FALSE(launcher::GatePasswordBytes(c.Typed, why)) << c.Typed;
        EXPECT_NE(why.find(c.Why), std::string::npos) << c.Typed << ": " << why;
    }
}

}  // namespace
