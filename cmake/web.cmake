# The web player. Under emscripten: the module `tolp_web` (web/tolp_web.cpp on the thread-free
# core), assembled with the page's script into tolp-player.js and tolp.html in TOLP_WEB_OUT.
# In the native build: the browser tests of tests/web/, which build the web player first.
if(EMSCRIPTEN)
  set(TOLP_WEB_OUT ${CMAKE_BINARY_DIR}/out CACHE PATH "Where tolp-player.js and tolp.html go")
  set(TOLP_WEB_OPT "-Oz" CACHE STRING "Optimisation of the web module")
  add_executable(tolp_web web/tolp_web.cpp)
  target_link_libraries(tolp_web PRIVATE tolp_core)
  target_compile_options(tolp_web PRIVATE ${TOLP_WEB_OPT})
  target_compile_options(tolp_core PRIVATE ${TOLP_WEB_OPT})
  set(TOLP_WEB_EXPORTS
    _malloc _free _tolp_load _tolp_restart _tolp_diagnostic _tolp_error_log _tolp_beeps
    _tolp_loaded _tolp_advance _tolp_run_clock_to _tolp_now_us _tolp_halt_us _tolp_ran_off_us
    _tolp_ended _tolp_take_frame _tolp_frame_indices _tolp_frame_palette _tolp_frame_rgba
    _tolp_take_audio _tolp_audio _tolp_key _tolp_char _tolp_schedule_key _tolp_set_paused
    _tolp_key_space _tolp_key_enter _tolp_key_tab _tolp_key_f1 _tolp_key_f10)
  string(REPLACE ";" "," TOLP_WEB_EXPORT_LIST "${TOLP_WEB_EXPORTS}")
  # No threads, no Asyncify, no file system: the stepped playback never blocks and loads bytes.
  target_link_options(tolp_web PRIVATE ${TOLP_WEB_OPT}
    -sMODULARIZE=1 -sEXPORT_NAME=createTolpModule -sSINGLE_FILE=1 -sENVIRONMENT=worker
    -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432
    -sEXPORTED_FUNCTIONS=${TOLP_WEB_EXPORT_LIST} -sEXPORTED_RUNTIME_METHODS=UTF8ToString)
  set_target_properties(tolp_web PROPERTIES SUFFIX ".js")
  set(TOLP_WEB_PARTS web/assemble.mjs web/player.js web/worker.js web/page.js web/tolp.html
    web/app/manifest.webmanifest web/app/app.js web/app/sw.js dist/icons/tolp.svg)
  list(TRANSFORM TOLP_WEB_PARTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  add_custom_command(
    OUTPUT ${TOLP_WEB_OUT}/tolp-player.js ${TOLP_WEB_OUT}/tolp.html ${TOLP_WEB_OUT}/app/index.html
    COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/web/assemble.mjs $<TARGET_FILE:tolp_web>
            ${CMAKE_CURRENT_SOURCE_DIR}/web ${TOLP_WEB_OUT} ${CMAKE_CURRENT_SOURCE_DIR}/dist/icons/tolp.svg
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
  set_tests_properties(web.build PROPERTIES FIXTURES_SETUP web_player LABELS web TIMEOUT 900)
  file(GLOB TOLP_WEB_TESTS CONFIGURE_DEPENDS tests/web/*.test.mjs)
  foreach(test ${TOLP_WEB_TESTS})
    get_filename_component(test_name ${test} NAME_WE)
    add_test(NAME web.${test_name} COMMAND node ${test})
    set_tests_properties(web.${test_name} PROPERTIES FIXTURES_REQUIRED web_player LABELS web
      TIMEOUT 300 SKIP_RETURN_CODE 77
      ENVIRONMENT "TOLP_BUILD_DIR=${CMAKE_BINARY_DIR};TOLP_WEB_DIR=${TOLP_WEB_DIR};TOLP_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}")
  endforeach()
endif()
