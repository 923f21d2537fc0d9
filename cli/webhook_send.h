#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wkgate {
class Printer;
}

namespace wksend {

struct Surroundings;

// One run of webhook-send on its arguments (the program's name first, as UTF-8) and the
// WEBHOOK_URL the environment holds: everything it prints goes through `print`, and it returns
// the exit code, which is one of 0 to 5 on every path.
int RunWebhookSend(const std::vector<std::string>& arguments,
                   const std::optional<std::string>& environmentUrl, wkgate::Printer& print,
                   const Surroundings& world);

} // namespace wksend
