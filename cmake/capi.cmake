# The C face (engine/capi/tolp.h): one stepped playback behind a handle, with the description and
# the check of `tolp info` and `tolp check`. Natively the shared library libtolp.so (installed in
# lib/tolp with its header and a pkg-config file) and its C test; under emscripten the same
# sources make the web module (cmake/web.cmake), which exports exactly what the header declares.

# The parts of the tool that the C face shares with it: the description of a file, its loading
# for the tool, the script check. The tool links them from tolp_inspect instead of building them
# itself. (The key presses of --key and the sessions are the core's.)
set(TOLP_INSPECT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/info.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/presentation_input.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/tool_messages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/check_script.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/shift_jis.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/flash_check.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/tolp/run_deadline.cpp)
set(TOLP_CAPI_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/engine/capi/tolp.h)

# The functions the header declares, as emscripten's list of exports (JSON), written at build
# time: a function declared but not defined fails the link.
function(tolp_capi_exports_command output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DHEADER=${TOLP_CAPI_HEADER} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/capi_exports.cmake
    DEPENDS ${TOLP_CAPI_HEADER} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/capi_exports.cmake
    COMMENT "Listing the C face's functions for the web module")
endfunction()

if(EMSCRIPTEN OR TOLP_CORE_ONLY OR NOT TOLP_WITH_TOOLS)
  return()
endif()

find_package(nlohmann_json REQUIRED)
add_library(tolp_inspect STATIC ${TOLP_INSPECT_SOURCES})
target_include_directories(tolp_inspect PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tolp_inspect PUBLIC tolp_core nlohmann_json::nlohmann_json)

add_library(tolp_capi SHARED engine/capi/tolp.cpp)
set_target_properties(tolp_capi PROPERTIES OUTPUT_NAME tolp
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(tolp_capi PRIVATE TOLP_VERSION="${PROJECT_VERSION}")
target_link_libraries(tolp_capi PRIVATE tolp_inspect)
# Only the functions of the header: nothing of the static libraries linked in.
target_link_options(tolp_capi PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

# The C test: a program in plain C that drives the face end to end.
add_executable(capi_test tests/capi/capi_test.c)
set_target_properties(capi_test PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON
  C_EXTENSIONS OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_include_directories(capi_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAPI_TEST_PNG REQUIRED IMPORTED_TARGET libpng)  # to read the renders' PNGs
target_link_libraries(capi_test PRIVATE tolp_capi PkgConfig::CAPI_TEST_PNG)
add_dependencies(capi_test tolp demo)
enable_testing()
add_test(NAME capi.end_to_end COMMAND capi_test ${CMAKE_BINARY_DIR}/demo.tlp
  $<TARGET_FILE:tolp> ${CMAKE_BINARY_DIR}/tests/capi_work)
set_tests_properties(capi.end_to_end PROPERTIES LABELS capi TIMEOUT 120)
# Two handles stepped interleaved must each give what it gives alone. Until every piece of a
# run lives in its playback (the channels, the mixer and the platform record are the process's
# today), they do not: expected to fail.
add_test(NAME capi.interleaved COMMAND capi_test --interleaved ${CMAKE_BINARY_DIR}/demo.tlp)
set_tests_properties(capi.interleaved PROPERTIES LABELS capi TIMEOUT 120)

# Installed: the library beside the programs' private modules (no soname version, as they),
# its header, and a pkg-config file that finds both from its own place.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(TOLP_PKGCONFIG_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
  set(TOLP_PKGCONFIG_PREFIX "\${pcfiledir}/../../..")
else()
  set(TOLP_PKGCONFIG_DIR lib/pkgconfig)
  set(TOLP_PKGCONFIG_PREFIX "\${pcfiledir}/../..")
endif()
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/engine/capi/tolp.pc.in ${CMAKE_BINARY_DIR}/dist/tolp.pc @ONLY)
install(TARGETS tolp_capi LIBRARY DESTINATION lib/tolp
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${TOLP_CAPI_HEADER} DESTINATION include/tolp)
install(FILES ${CMAKE_BINARY_DIR}/dist/tolp.pc DESTINATION ${TOLP_PKGCONFIG_DIR})

include(cmake/python.cmake)  # the Python package over this library

