// korvanex-door: starts the gate for a caller that today's BBS programs hand
// over with DOOR32.SYS or DOOR.SYS. It writes the node's PCEDOOR.DAn and
// EXPRESS.CFn into a node folder of its own, points PCEXPRESS and
// ZORBEX_COM1 at them and at the caller, and becomes the gate, so the BBS
// sees the gate's exit code unchanged. With --then COMMAND it runs the gate
// as a child instead and, when the password matched, becomes COMMAND on the
// caller's connection, so the BBS sees the protected door's exit code.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/drop_file.h"
#include "launcher/hash_password.h"
#include "launcher/launch_plan.h"
#include "pc/host/program_exec.h"

namespace fs = std::filesystem;

namespace {

// Hands the code straight back, so a failing step in main can print its message and leave in one
// return statement.
int Fail(const std::string& message, int code) {
    std::cerr << "korvanex-door: " << message << "\n";
    return code;
}

// A folder stands for the drop file in it, whatever the letter case of its name.
fs::path DropFilePath(const std::string& given, launcher::DropKind kind) {
    fs::path p(given);
    std::error_code ec;
    // A path that does not exist is no folder either and comes back unchanged; the open in main
    // then reports it.
    if (!fs::is_directory(p, ec)) return p;
    std::string want = kind == launcher::DropKind::Door32 ? "door32.sys" : "door.sys";
    // With the error code passed in, a folder that cannot be opened gives an empty loop instead of
    // an exception, and the fallback name below is used.
    for (const auto& entry : fs::directory_iterator(p, ec)) {
        std::string name = entry.path().filename().string();
        std::string lower = name;
        for (auto& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower == want) return entry.path();
    }
    // Nothing matched, but a full file path is still returned, so the message about the failed
    // open names the file that was expected.
    return p / (kind == launcher::DropKind::Door32 ? "DOOR32.SYS" : "DOOR.SYS");
}

bool WriteRecordFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show only here; the stream's state is
    // therefore tested after the close.
    out.close();
    return static_cast<bool>(out);
}

launcher::DescriptorInfo Inspect(int fd) {
    pc::HostDescriptorInfo h = pc::InspectHostDescriptor(fd);
    launcher::DescriptorInfo d;
    d.Kind = static_cast<launcher::DescriptorKind>(h.Kind);
    d.Device = h.Device;
    d.Tcp = h.Tcp;
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    launcher::OptionsParse parsed = launcher::ParseOptions(args);
    if (parsed.Help) {
        std::cout << launcher::UsageText();
        return 0;
    }
    if (parsed.Version) {
        std::cout << launcher::VersionText();
        return 0;
    }
    if (parsed.HashPassword) return launcher::HashPasswordCommand();
    if (!parsed.Options) {
        std::cerr << "korvanex-door: " << parsed.Error << "\n" << launcher::UsageText();
        return launcher::ExitUsage;
    }
    const launcher::LauncherOptions& options = *parsed.Options;

    fs::path dropPath = DropFilePath(options.DropPath, options.Kind);
    errno = 0;
    std::ifstream in(dropPath, std::ios::binary);
    if (!in) {
        const int err = errno;
        std::error_code kindEc;
        std::string why = fs::is_directory(dropPath, kindEc) ? "it is a folder"
                          : err != 0                         ? std::string(std::strerror(err))
                                                             : "it cannot be opened";
        return Fail(dropPath.string() + ": the drop file cannot be read: " + why, launcher::ExitBadDropFile);
    }
    // A drop file is a few hundred bytes; more than this is not one.
    constexpr std::size_t MaxDropFile = 64 * 1024;
    std::string text;
    text.resize(MaxDropFile + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return Fail(dropPath.string() + ": the drop file cannot be read: " + std::strerror(errno),
                    launcher::ExitBadDropFile);
    if (text.size() > MaxDropFile)
        return Fail(dropPath.string() + ": longer than 64 KiB, not a drop file", launcher::ExitBadDropFile);

    launcher::DropParse drop = launcher::ParseDropFile(options.Kind, text, dropPath.string());
    if (!drop.Info) return Fail(drop.Error->Message, launcher::ExitBadDropFile);

    std::error_code ec;
    launcher::HostFacts host;
    host.CurrentFolder = fs::current_path(ec).string();
    host.ProgramFolder = pc::RunningProgramFolder();
    host.InspectDescriptor = Inspect;
    host.GetEnv = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr || *v == '\0') return std::nullopt;
        return std::string(v);
    };
    launcher::PlanResult planned = launcher::MakePlan(options, *drop.Info, host);
    if (!planned.Plan) return Fail(planned.Error, planned.ExitCode);
    const launcher::LaunchPlan& plan = *planned.Plan;
    std::cerr << "korvanex-door: " << plan.ChoiceText << "\n";

    fs::create_directories(plan.NodeFolder, ec);
    if (ec)
        return Fail(plan.NodeFolder + ": the node folder cannot be made: " + ec.message(), launcher::ExitBadDropFile);
    for (const auto& [name, bytes] :
         {std::pair{plan.DropFileName, &plan.DropRecord}, std::pair{plan.ConfigFileName, &plan.ConfigRecord}}) {
        fs::path file = fs::path(plan.NodeFolder) / name;
        if (!WriteRecordFile(file, *bytes))
            return Fail(file.string() + ": cannot be written", launcher::ExitBadDropFile);
    }

    std::vector<pc::ExecEnv> env;
    for (const auto& e : plan.Env) env.push_back({e.Name, e.Value});
    if (options.Then.empty()) {
        std::string why = pc::ReplaceProcess(plan.GatePath, plan.GateArgs, env, plan.KeepDescriptor);
        return Fail(plan.GatePath + ": the gate cannot be started: " + why, launcher::ExitNoGate);
    }

    // The gate decides; the protected door gets the folder and environment
    // the BBS gave, and the caller's connection where the BBS left it.
    pc::ChildRun gate = pc::RunChildProgram(plan.GatePath, plan.GateArgs, env, plan.KeepDescriptor);
    if (!gate.Started) return Fail(plan.GatePath + ": the gate cannot be started: " + gate.Error, launcher::ExitNoGate);
    if (gate.ExitCode != 0) return gate.ExitCode;
    const std::vector<std::string> doorArgs(options.Then.begin() + 1, options.Then.end());
    std::string why = pc::ReplaceProcess(options.Then.front(), doorArgs, {}, plan.KeepDescriptor);
    return Fail(options.Then.front() + ": the protected door cannot be started: " + why, launcher::ExitNoGate);
}
