# Precompiled headers. Most files include Boost.Asio, nlohmann::json, spdlog and a good part of the
# standard library (the tests GoogleTest as well); parsing those once per build tree instead of once
# per file takes several seconds off every compile. Each group's header is built by a target of its
# own with the group's definitions, and the group's targets reuse it: g++ takes a precompiled header
# only when the macros it was built with are the same (-Winvalid-pch says when one is passed over).
set(KESTRUNE_PCH_DIR ${CMAKE_SOURCE_DIR}/cmake/precompiled)

add_library(kestrune_pch_core OBJECT ${KESTRUNE_PCH_DIR}/empty.cpp)
target_compile_definitions(kestrune_pch_core PRIVATE BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(kestrune_pch_core PRIVATE Boost::headers nlohmann_json::nlohmann_json spdlog::spdlog
                      Threads::Threads kestrune_warnings)
target_precompile_headers(kestrune_pch_core PRIVATE ${KESTRUNE_PCH_DIR}/core.hpp)

add_library(kestrune_pch_sim OBJECT ${KESTRUNE_PCH_DIR}/empty.cpp)
target_link_libraries(kestrune_pch_sim PRIVATE nlohmann_json::nlohmann_json kestrune_warnings)
target_precompile_headers(kestrune_pch_sim PRIVATE ${KESTRUNE_PCH_DIR}/sim.hpp)

if(KESTRUNE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  add_library(kestrune_pch_tests OBJECT ${KESTRUNE_PCH_DIR}/empty.cpp)
  target_compile_definitions(kestrune_pch_tests PRIVATE BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(kestrune_pch_tests PRIVATE Boost::headers nlohmann_json::nlohmann_json spdlog::spdlog
                        Threads::Threads GTest::gtest kestrune_warnings)
  target_precompile_headers(kestrune_pch_tests PRIVATE ${KESTRUNE_PCH_DIR}/tests.hpp)
endif()

# kestrune_use_pch(<core|sim|tests> <targets...>)
function(kestrune_use_pch group)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM kestrune_pch_${group})
  endforeach()
endfunction()
