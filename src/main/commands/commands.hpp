#pragma once

#include "main/dispatcher.hpp"

// Each group of commands adds its entries to the dispatcher's table.
namespace kestrune::commands {

void register_connection_commands(CommandTable& table);
void register_module_commands(CommandTable& table);
void register_vehicle_commands(CommandTable& table);
void register_diagnostics_commands(CommandTable& table);
void register_standard_value_commands(CommandTable& table);
void register_safety_commands(CommandTable& table);
void register_driver_commands(CommandTable& table);

// Tells this connection's safety manager the VIN a read found, for the backups that follow.
boost::asio::awaitable<void> note_vin(AppState& state, const std::string& vin);

// A number as JSON; a value that is not finite is written as null.
Json number_json(double value);

// A voltage as JSON, written as the shortest decimal that reads back as the same float.
Json volts_json(float volts);

}  // namespace kestrune::commands
