#pragma once

#include "main/dispatcher.hpp"

// Each group of commands adds its entries to the dispatcher's table.
namespace kestrune::commands {

void register_connection_commands(CommandTable& table);

}  // namespace kestrune::commands
