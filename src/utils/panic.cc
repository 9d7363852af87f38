/*
 * Defines panic, which throws a Panic holding the message and never returns.
 */
#include "utils/panic.h"

namespace morvane {

void panic(std::string message) { throw Panic(std::move(message)); }

}  // namespace morvane
