/*
 * Writes each warning to standard error behind one fixed prefix.
 */
#include "warning.h"

#include <iostream>

namespace host {

void Warn(const std::string& message) { std::cerr << "quorvelex-host: " << message << '\n'; }

}  // namespace host
