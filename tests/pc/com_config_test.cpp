/*
 * Checks how the text that configures a COM port becomes an endpoint with options, and how a set
 * of environment variables becomes a list of usable lines plus a list of errors. Two table-driven
 * tests hand single strings to ParseComSetting, one for accepted values and one for refused
 * values. The last test hands a whole map to ReadComConfig, which adds rules between ports, such
 * as one descriptor serving one port.
 */
#include "pc/host/com_config.h"

#include <gtest/gtest.h>

namespace {

using pc::ComEndpoint;
using pc::UartKind;

// Fields that an endpoint does not use hold the parser's defaults, so each row also checks that
// nothing stray was filled in. Fd defaults to -1 because 0 is a valid descriptor, as "fd:0" shows.
struct GoodCase {
    const char* Value;
    ComEndpoint Endpoint;
    const char* Host;
    int Port;
    int Fd;
    const char* Path;
    bool Telnet, Fossil, Clocal;
    // Stays 0 when the setting has no baud option; "stdio,baud=2400" gives 2400.
    std::uint32_t Pace;
    UartKind Uart;
};

TEST(ComConfig, SettingsThatParse) {
    // The chip expected when no uart option is given. It is distinct from Uart16550, which
    // "uart=16550" selects.
    constexpr auto A = UartKind::Uart16550A;
    const GoodCase cases[] = {
        {"tcp-listen:0.0.0.0:2323", ComEndpoint::TcpListen, "0.0.0.0", 2323, -1, "", false, false, false, 0, A},
        {"tcp:bbs.example:23,telnet", ComEndpoint::TcpConnect, "bbs.example", 23, -1, "", true, false, false, 0, A},
        {"tcp-listen:[::1]:65535", ComEndpoint::TcpListen, "::1", 65535, -1, "", false, false, false, 0, A},
        {"fd:0", ComEndpoint::Fd, "", 0, 0, "", false, false, false, 0, A},
        {"fd:17,fossil,uart=16450", ComEndpoint::Fd, "", 0, 17, "", false, true, false, 0, UartKind::Uart16450},
        {"stdio,baud=2400", ComEndpoint::Stdio, "", 0, -1, "", false, false, false, 2400, A},
        {"pty", ComEndpoint::Pty, "", 0, -1, "", false, false, false, 0, A},
        {"pty:/tmp/node1,uart=8250b", ComEndpoint::Pty, "", 0, -1, "/tmp/node1", false, false, false, 0,
         UartKind::Uart8250B},
        {"/dev/ttyS0,clocal,uart=16550,fossil,telnet", ComEndpoint::Device, "", 0, -1, "/dev/ttyS0", true, true, true,
         0, UartKind::Uart16550},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        std::string error;
        auto s = pc::ParseComSetting(c.Value, error);
        // Stops the whole test on a refused value, because the checks below dereference the
        // result.
        ASSERT_TRUE(s) << error;
        EXPECT_EQ(s->Endpoint, c.Endpoint);
        EXPECT_EQ(s->Host, c.Host);
        EXPECT_EQ(s->Port, c.Port);
        EXPECT_EQ(s->Fd, c.Fd);
        EXPECT_EQ(s->Path, c.Path);
        EXPECT_EQ(s->Telnet, c.Telnet);
        EXPECT_EQ(s->Fossil, c.Fossil);
        EXPECT_EQ(s->Clocal, c.Clocal);
        EXPECT_EQ(s->PaceBps, c.Pace);
        EXPECT_EQ(s->Uart, c.Uart);
    }
}

TEST(ComConfig, MalformedSettingsSayWhatIsWrong) {
    // The second string is only a fragment the message must contain. The port rows 0 and 65536 sit
    // just outside the range, and "Telnet" shows that option names are case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {"", "no endpoint"},
        {"com1", "unknown endpoint 'com1'"},
        {"tcp-listen:2323", "needs HOST:PORT"},
        {"tcp::23", "no host"},
        {"tcp:host:0", "1 to 65535, not '0'"},
        {"tcp:host:65536", "not '65536'"},
        {"tcp:host:23x", "not '23x'"},
        {"tcp:::1:23", "in brackets"},
        {"tcp:[::1]23", "[ADDRESS]:PORT"},
        {"fd:", "descriptor number"},
        {"fd:-1", "not '-1'"},
        {"fd:99999999999", "descriptor number"},
        {"pty:", "no link path"},
        {"/dev/", "names no device"},
        {"stdio,", "empty option"},
        {"stdio,,telnet", "empty option"},
        {"stdio,Telnet", "unknown option 'Telnet'"},
        {"stdio,uart=16650", "8250B, 16450, 16550 or 16550A, not '16650'"},
        {"stdio,uart=", "not ''"},
        {"stdio,baud=fast", "not 'fast'"},
        {"stdio,baud=49", "not '49'"},
        {"stdio,telnet,telnet", "'telnet' is given twice"},
        {"stdio,baud=2400,baud=9600", "'baud' is given twice"},
        {"/dev/ttyS0,baud=2400", "speed the UART sets"},
        {"tcp:host:23,clocal", "clocal is for a serial device"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        std::string error;
        EXPECT_FALSE(pc::ParseComSetting(value, error));
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

TEST(ComConfig, ReadsThePortsAndRefusesEachBadOneByName) {
    const std::map<std::string, std::string> env = {
        {"ZORBEX_COM1", "stdio,telnet"},
        {"ZORBEX_COM2", "fd:5"},
        {"ZORBEX_COM3", "stdio"},        // stdio taken by COM1
        {"ZORBEX_COM4", "fd:5,fossil"},  // descriptor taken by COM2
        {"ZORBEX_COM5", "tcp:h:x"},
        {"ZORBEX_COM6", "/dev/ttyS1"},
        {"ZORBEX_COM7", "/dev/ttyS1"},  // device taken by COM6
        {"ZORBEX_COM8", "fd:6"},
        {"ZORBEX_COM9", "fd:7"},  // there is no COM9
        {"PATH", "/bin"},
    };
    auto config = pc::ReadComConfig(env);
    // COM1, COM2, COM6 and COM8 survive. The count must hold before the entries are indexed below.
    ASSERT_EQ(config.Lines.size(), 4u);
    EXPECT_EQ(config.Lines[0].ComIndex, 0);
    EXPECT_TRUE(config.Lines[0].Setting.Telnet);
    EXPECT_EQ(config.Lines[1].ComIndex, 1);
    // Lines is packed and ComIndex counts from zero, so the third entry is COM6 with index 5.
    EXPECT_EQ(config.Lines[2].ComIndex, 5);
    EXPECT_EQ(config.Lines[3].ComIndex, 7);
    EXPECT_EQ(config.Lines[3].Setting.Fd, 6);
    const std::vector<pc::ComConfigError> errors = {
        {2, "ZORBEX_COM3: standard input and output already serve ZORBEX_COM1"},
        {3, "ZORBEX_COM4: descriptor 5 already serves ZORBEX_COM2"},
        {4, "ZORBEX_COM5: the port of tcp must be a number from 1 to 65535, not 'x'"},
        {6, "ZORBEX_COM7: /dev/ttyS1 already serves ZORBEX_COM6"},
    };
    // Compares the full list in order, so an extra error for COM9 or PATH would fail here too.
    EXPECT_EQ(config.Errors, errors);
}

}  // namespace
