# The web player. Under emscripten: the module `tolp_web` (the C face on the thread-free core),
# assembled with the page's script into tolp-player.js and tolp.html in TOLP_WEB_OUT.
# In the native build: the browser tests of tests/web/, which build the web player first.
if(EMSCRIPTEN)
  set(TOLP_WEB_OUT ${CMAKE_BINARY_DIR}/out CACHE PATH "Where tolp-player.js and tolp.html go")
  set(TOLP_WEB_OPT "-Oz" CACHE STRING "Optimisation of the web module")
  # The module is the C face (engine/capi/tolp.h) on the thread-free core, with the parts of the
  # tool it shares (cmake/capi.cmake). JSON for its description: Debian's header-only
  # nlohmann-json, copied alone into the build (the system's include folder is not emscripten's).
  find_path(TOLP_WEB_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
    NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TOLP_WEB_NLOHMANN_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp is not installed (nlohmann-json3-dev)")
  endif()
  file(COPY ${TOLP_WEB_NLOHMANN_DIR}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/web_include)
  # None of the tool's parts: the description and the check stay out (they answer
  # TOLP_ERROR_NOT_SUPPORTED here), which keeps the page's module small.
  add_executable(tolp_web ${CMAKE_CURRENT_SOURCE_DIR}/engine/capi/tolp.cpp)
  target_compile_definitions(tolp_web PRIVATE TOLP_CAPI_NO_INSPECT=1)
  target_include_directories(tolp_web PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(tolp_web SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/web_include)
  target_compile_definitions(tolp_web PRIVATE TOLP_VERSION="${PROJECT_VERSION}")
  target_link_libraries(tolp_web PRIVATE tolp_core)
  target_compile_options(tolp_web PRIVATE ${TOLP_WEB_OPT})
  target_compile_options(tolp_core PRIVATE ${TOLP_WEB_OPT})
  # Exactly the functions the header declares (and malloc and free): listed from the header at
  # build time, so that one declared and not defined fails the link.
  set(TOLP_WEB_EXPORTS_FILE ${CMAKE_BINARY_DIR}/tolp_web_exports.json)
  tolp_capi_exports_command(${TOLP_WEB_EXPORTS_FILE})
  add_custom_target(tolp_web_exports DEPENDS ${TOLP_WEB_EXPORTS_FILE})
  add_dependencies(tolp_web tolp_web_exports)
  set_property(TARGET tolp_web APPEND PROPERTY LINK_DEPENDS ${TOLP_WEB_EXPORTS_FILE})
  # No threads, no Asyncify, no file system: the stepped playback never blocks and loads bytes.
  # 64-bit integers (the face's times) are BigInts on the page's side.
  target_link_options(tolp_web PRIVATE ${TOLP_WEB_OPT}
    -sMODULARIZE=1 -sEXPORT_NAME=createTolpModule -sSINGLE_FILE=1 -sENVIRONMENT=worker
    -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 -sWASM_BIGINT=1
    -sERROR_ON_UNDEFINED_SYMBOLS=1 -sEXPORTED_FUNCTIONS=@${TOLP_WEB_EXPORTS_FILE}
    -sEXPORTED_RUNTIME_METHODS=UTF8ToString)
  set_target_properties(tolp_web PROPERTIES SUFFIX ".js")
  set(TOLP_WEB_PARTS web/assemble.mjs web/player.js web/worker.js web/page.js web/tolp.html
    web/app/manifest.webmanifest web/app/app.js web/app/sw.js dist/icons/tolp.svg)
  list(TRANSFORM TOLP_WEB_PARTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${TOLP_WEB_OUT}/tolp-player.js ${TOLP_WEB_OUT}/tolp.html ${TOLP_WEB_OUT}/app/index.html
    COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble.mjs $<TARGET_FILE:tolp_web>
            ${CMAKE_CURRENT_SOURCE_DIR}/web ${TOLP_WEB_OUT} ${CMAKE_CURRENT_SOURCE_DIR}/dist/icons/tolp.svg
            "${TOLP_HOMEPAGE}"
    DEPENDS tolp_web ${TOLP_WEB_PARTS}
    COMMENT "Assembling tolp-player.js, tolp.html and the web app")
  add_custom_target(web ALL DEPENDS ${TOLP_WEB_OUT}/tolp-player.js ${TOLP_WEB_OUT}/tolp.html
    ${TOLP_WEB_OUT}/app/index.html)
elseif(NOT TOLP_CORE_ONLY AND TOLP_WITH_TOOLS)
  enable_testing()
  # The browser tests: the web player is built by the same script as `make web`, then headless
  # Chromium plays it (skipped with a message when Chromium or the test driver is missing).
  set(TOLP_WEB_DIR ${CMAKE_BINARY_DIR}/web)
  add_test(NAME web.build COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/web/build ${TOLP_WEB_DIR})
  set_tests_properties(web.build PROPERTIES FIXTURES_SETUP web_player LABELS web TIMEOUT 900
    ENVIRONMENT "TOLP_HOMEPAGE=${TOLP_HOMEPAGE}")
  file(GLOB TOLP_WEB_TESTS CONFIGURE_DEPENDS tests/web/*.test.mjs)
  foreach(test ${TOLP_WEB_TESTS})
    get_filename_component(test_name ${test} NAME_WE)
    add_test(NAME web.${test_name} COMMAND node ${test})
    set_tests_properties(web.${test_name} PROPERTIES FIXTURES_REQUIRED web_player LABELS web
      TIMEOUT 300 SKIP_RETURN_CODE 77
      ENVIRONMENT "TOLP_BUILD_DIR=${CMAKE_BINARY_DIR};TOLP_WEB_DIR=${TOLP_WEB_DIR};TOLP_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  endforeach()
endif()
