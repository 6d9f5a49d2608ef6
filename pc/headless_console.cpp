#include <unistd.h>

#include <string>

#include "pc/console_forms.h"

namespace pc {

namespace {

class HeadlessConsole final : public ConsoleHost {
public:
    void LocalMessage(std::string_view line) override {
        std::string out(line);
        out.push_back('\n');
        (void)!::write(STDERR_FILENO, out.data(), out.size());
    }
};

}  // namespace

std::unique_ptr<ConsoleHost> MakeHeadlessConsole() { return std::make_unique<HeadlessConsole>(); }

}  // namespace pc
