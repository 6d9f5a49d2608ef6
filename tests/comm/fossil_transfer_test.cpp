// A megabyte each way at once through the FOSSIL driver, the FOSSIL model and
// its UART model: what the door writes reaches the caller and what the caller
// sends reaches the door, every byte in order, none lost or doubled, with the
// FOSSIL's CTS/RTS flow on as the door has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "comm/port.h"
#include "gate/program.h"
#include "pc/machine.h"
#include "pc/scripted_line.h"

namespace comm {
namespace {

constexpr std::size_t Megabyte = 1 << 20;

// Every byte value, in an order that does not repeat with any short period.
std::string Pattern(std::uint32_t seed) {
    std::string s(Megabyte, '\0');
    std::uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

TEST(FossilTransfer, OneMegabyteBothWaysOverTheScriptedPeer) {
    pc::TestMachine tm;
    gate::StartUp();
    auto peer = pc::AttachScriptedPeer(0, pc::ComAttachment{pc::UartKind::Uart16550A, true});
    UseFossilDriver();
    PortRef p = nullptr;
    PortDriver.OpenPortAsIs(p, 0, 5000, 5000);
    ASSERT_EQ(LastPortError, 0);
    HardwareFlowOn(p, 4000, 500, 0x0A);

    const std::string toCaller = Pattern(1);
    const std::string fromCaller = Pattern(2);
    peer->PutBytes(fromCaller);

    std::string received;
    received.reserve(Megabyte);
    std::size_t sent = 0;
    while (sent < Megabyte || received.size() < Megabyte) {
        if (sent < Megabyte) {
            const auto len = static_cast<std::uint16_t>(std::min<std::size_t>(700, Megabyte - sent));
            std::uint16_t written = 0;
            WriteBlock(p, reinterpret_cast<const std::uint8_t*>(toCaller.data() + sent), len, written);
            ASSERT_EQ(LastPortError, 0);
            ASSERT_EQ(written, len);
            sent += written;
        }
        bool any = false;
        while (PortDriver.ByteWaiting(p)) {
            std::uint8_t ch = 0;
            PortDriver.ReadByte(p, ch);
            ASSERT_EQ(LastPortError, 0);
            received.push_back(static_cast<char>(ch));
            any = true;
        }
        if (!any && sent == Megabyte) IdlePoll();
        ASSERT_LE(received.size(), Megabyte);
    }
    while (OutputQueued(p) != 0) IdlePoll();
    EXPECT_TRUE(received == fromCaller) << "first difference at " << std::mismatch(received.begin(), received.end(), fromCaller.begin()).first - received.begin();
    const std::string got = peer->SentText();
    ASSERT_EQ(got.size(), Megabyte);
    EXPECT_TRUE(got == toCaller) << "first difference at " << std::mismatch(got.begin(), got.end(), toCaller.begin()).first - got.begin();
    EXPECT_EQ(peer->Waiting(), 0u);
    PortDriver.ClosePort(p);
}

}  // namespace
}  // namespace comm
