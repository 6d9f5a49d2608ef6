// The sender over the real port layer: the UART driver and its interrupt
// handler on the UART model, with the scripted receiver answering behind the
// scripted line. A whole file byte-exact with a window and a reposition, the
// transmit-ring rule, the abort check kept on the port, and codes reported
// through the driver while the transfer runs.
#include <gtest/gtest.h>

#include <string>

#include "comm/comm_fixture.h"
#include "comm/port.h"
#include "door/records/door_config.h"
#include "door/run/door_port.h"
#include "pc/host/utf8_line.h"
#include "pc/hw/hardware.h"
#include "pc/testing/scripted_line.h"
#include "start_transfer.h"
#include "support/files.h"
#include "transfer/send_file.h"
#include "transfer/serial_link.h"
#include "transfer/zmodem.h"
#include "transfer/zmodem_peer.h"

namespace transfer {
namespace {

using testsupport::RandomBytes;

class SerialSendTest : public commtest::CommTest {
protected:
    void StartProgram() override { testsupport::StartTransfer(); }

    // Moves what the UART sent to the receiver and its answers back onto
    // the line; a millisecond of the test clock per step.
    void Relay(pc::ScriptedPeer& line, zpeer::Peer& receiver) {
        tm.clock().AdvanceMs(1);
        const auto& sent = line.Sent();
        std::string fresh;
        for (; taken < sent.size(); ++taken) fresh.push_back(static_cast<char>(sent[taken].Byte));
        if (!fresh.empty())
            receiver.WriteBlock(std::span(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()));
        std::string answer;
        while (receiver.ByteWaiting()) answer.push_back(static_cast<char>(receiver.ReadByte()));
        if (!answer.empty()) line.PutBytes(answer, tm.clock().MonotonicMs());
    }

    std::size_t taken = 0;
    testsupport::TempDir dir{"serialsend"};
};

TEST_F(SerialSendTest, AFileGoesThroughTheUartDriverByteExact) {
    pc::ScriptedPeer& line = Attach(0);
    comm::PortRef port = OpenAsDoor(0);
    ASSERT_NE(port, nullptr);
    tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    const std::string content = RandomBytes(30000, 53);
    testsupport::WriteFile(dir / "SERIAL.BIN", content);

    zpeer::Script script;
    script.window = 8192;
    script.rejectSubpackets = {5};
    zpeer::Peer receiver(script);
    SerialLink link(port);
    ZmodemSender* z = nullptr;
    CreateZmodem(z, &link);
    ASSERT_NE(z, nullptr);
    SetSendMask(*z->Proto, "D:\\SERIAL.BIN");
    z->Proto->IdleHook = [&](TransferState&) { Relay(line, receiver); };
    RunZmodemSend(*z);
    EXPECT_EQ(comm::LastPortError, 0);
    EXPECT_EQ(receiver.Files["serial.bin"], content);
    EXPECT_FALSE(port->TransferRunning);
    EXPECT_GE(z->Proto->ErrorCount, 1);
    std::string ends;
    for (const zpeer::Frame& f : receiver.FramesOf(zpeer::Frame::Data))
        if (f.type == ZDATA) ends.push_back(static_cast<char>(f.end));
    EXPECT_NE(ends.find('k'), std::string::npos);  // the window's ZCRCW went through the ring too
    DestroyZmodem(z);
}

TEST_F(SerialSendTest, ATransmitRingTooSmallForASubpacketIsRefused) {
    Attach(0);
    for (std::uint16_t tx : {2077, 2078}) {
        comm::PortRef port = OpenAsDoor(0, 5000, tx);
        ASSERT_NE(port, nullptr);
        SerialLink link(port);
        ZmodemSender* z = nullptr;
        CreateZmodem(z, &link);
        EXPECT_EQ(comm::LastPortError, tx < 2078 ? ErrTxRingTooSmall : 0) << tx;
        EXPECT_EQ(z == nullptr, tx < 2078);
        DestroyZmodem(z);
        comm::PortDriver.ClosePort(port);
    }
}

TEST_F(SerialSendTest, ACallerWhoHangsUpEndsTheSendAtOnce) {
    pc::ScriptedPeer& line = Attach(0);
    comm::PortRef port = OpenAsDoor(0);
    tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    testsupport::WriteFile(dir / "GONE.BIN", RandomBytes(5000, 61));
    ASSERT_NE(port, nullptr);
    // No port installed: the send takes the door's port.
    door::DoorPort = port;
    door::DoorConfig.LocalMode = false;
    door::DoorConfig.CarrierCheck = true;
    line.DropCarrier();
    Settle(5);
    // Keys the abort check would swallow one a step, then ESC: should the
    // lost carrier go unseen, the send still ends, with its start on the line.
    tm.Type("xxxxxxxx\x1b");
    EXPECT_FALSE(SendFile("D:\\GONE.BIN"));
    Settle();
    EXPECT_EQ(line.SentText(), std::string(8, '\x18') + std::string(10, '\x08'));
    tm.console().Script.clear();
    door::DoorPort = nullptr;
}

bool alwaysAbort() { return true; }

TEST_F(SerialSendTest, APlainAbortCheckStaysOnThePortAndCodesGoThroughTheDriver) {
    Attach(0);
    comm::PortRef port = OpenAsDoor(0);
    SerialLink link(port);
    SetAbortCheck(link, std::function<bool()>(&alwaysAbort));
    EXPECT_EQ(port->AbortCheck, &alwaysAbort);
    EXPECT_TRUE(link.AbortRequested());
    link.SetTransferRunning(true);
    EXPECT_TRUE(port->TransferRunning);
    ReportError(link, ErrBadHeaderReported);
    EXPECT_EQ(comm::LastPortError, ErrBadHeader);
    link.SetTransferRunning(false);
    ReportError(link, ErrBadHeaderReported);
    EXPECT_EQ(comm::LastPortError, ErrBadHeaderReported);
}

// A caller with a UTF-8 terminal: the file's bytes (every value) must reach
// the receiver as they are, and text after the transfer is UTF-8 again.
TEST_F(SerialSendTest, AUtf8CallersLineCarriesTheFileRaw) {
    auto shared = std::make_shared<pc::ScriptedPeer>();
    pc::ScriptedPeer& line = *shared;
    auto filtered = std::make_unique<pc::Utf8Line>(pc::MakeScriptedLine(shared));
    pc::Utf8Line* filter = filtered.get();
    tm.machine().Hw().AttachCom(0, std::move(filtered), {});
    comm::PortRef port = OpenAsDoor(0);
    ASSERT_NE(port, nullptr);
    tm.machine().Env["ZORBEX_DRIVE_D"] = dir.str();
    const std::string content = RandomBytes(6000, 7);
    testsupport::WriteFile(dir / "RAW.BIN", content);

    zpeer::Peer receiver(zpeer::Script{});
    SerialLink link(port);
    ZmodemSender* z = nullptr;
    CreateZmodem(z, &link);
    ASSERT_NE(z, nullptr);
    SetSendMask(*z->Proto, "D:\\RAW.BIN");
    z->Proto->IdleHook = [&](TransferState&) {
        EXPECT_TRUE(filter->Transparent());
        Relay(line, receiver);
    };
    RunZmodemSend(*z);
    EXPECT_EQ(comm::LastPortError, 0);
    EXPECT_EQ(receiver.Files["raw.bin"], content);
    EXPECT_FALSE(filter->Transparent());
    DestroyZmodem(z);

    line.ClearSent();
    comm::PortDriver.WriteByte(port, 0xC9);
    for (int i = 0; i < 20 && line.Sent().size() < 3; ++i) tm.clock().AdvanceMs(1);
    EXPECT_EQ(line.SentText(), "\u2554");
}

}  // namespace
}  // namespace transfer
