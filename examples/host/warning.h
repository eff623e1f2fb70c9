#pragma once

#include <string>

namespace host {

// One line on standard error about something that does not stop the command.
void Warn(const std::string& message);

}  // namespace host
