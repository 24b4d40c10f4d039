#pragma once

// Data identifiers and a module's As-Built blocks, read and written over the link with the
// ISO 14229 services. Each read and write is one module request of the link (one hold of its
// exchange), so nothing here holds the link between requests. Sample data while not connected.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "obd/asbuilt/module_data.hpp"
#include "obd/elm327/adapter.hpp"
#include "obd/elm327/response.hpp"
#include "obd/error.hpp"

namespace kestrune::obd::asbuilt {

boost::asio::awaitable<Result<elm327::ResponseLines>> read_did(elm327::ELM327Adapter& link,
                                                               std::string module, std::string did);
// As read_did, with the answer's messages assembled.
boost::asio::awaitable<Result<elm327::ModuleAnswer>> request_did(elm327::ELM327Adapter& link,
                                                                 std::string module, std::string did);
boost::asio::awaitable<Result<elm327::ResponseLines>> write_did(elm327::ELM327Adapter& link,
                                                                std::string module, std::string did,
                                                                std::string data);
// The data after "62" + DID in a read's answer, as upper-case hex without spaces; nothing
// when the answer has none or holds anything but hex digits.
std::optional<std::string> extract_did_data(const elm327::ResponseLines& lines, std::string_view did);
std::optional<std::string> extract_did_data(const elm327::AssembledAnswer& answer, std::string_view did);

// Every block of DE01 to DEFF the module holds (it refuses the others as unknown: gaps); sample
// data while not connected.
boost::asio::awaitable<Result<ModuleData>> read_module(elm327::ELM327Adapter& link, std::string module);
ModuleData mock_module_data(std::string_view module);
// The named blocks, each read by its identifier, in the order asked (any number, above the
// module read's last block too). A block the module refuses as unknown is left out; a module
// that does not answer, or an answer that cannot be read, is an error. Sample data while not
// connected.
boost::asio::awaitable<Result<ModuleData>> read_blocks(elm327::ELM327Adapter& link, std::string module,
                                                       std::vector<std::uint8_t> numbers);

}  // namespace kestrune::obd::asbuilt
