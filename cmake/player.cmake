# The host's frame as one small library (linked by tolp2 and by the player module), the player
# module libtolp_player.so that `tolp play` loads, and the search for private modules.

# Where the programs find their private modules (standard library only: the tool links it
# without loading Qt).
add_library(tolp_module_search STATIC host/module_search.cpp)
target_include_directories(tolp_module_search PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

if(TOLP_WITH_QT)
  # The frame window, its client and icon, the run of the application, the binding of the
  # engine library by name and the player of `tolp play`. No engine code: the engine is only
  # ever reached through the entry points it exports.
  add_library(tolp_frame STATIC
    host/frame_window.cpp host/engine_binding.cpp host/player.cpp)
  set_target_properties(tolp_frame PROPERTIES AUTOMOC ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(tolp_frame PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(tolp_frame PUBLIC tolp_module_search Qt6::Widgets)

  # The player module: loaded by `tolp play` with dlopen, so that the tool's other commands
  # start without Qt, SDL or ICU. It binds TOLP by name at run time, as tolp2 does.
  add_library(tolp_player MODULE host/player_module.cpp)
  set_target_properties(tolp_player PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(tolp_player PRIVATE tolp_frame)
  target_link_options(tolp_player PRIVATE -Wl,--exclude-libs,ALL)
  add_dependencies(tolp_player TOLP)
endif()

# The start-up benchmark (bench/startup_bench.sh): a program that prints a version string and
# links only the C++ library, and a timer of whole processes.
add_executable(startup_version bench/startup_version.cpp)
add_executable(startup_timer bench/startup_timer.cpp)
set_target_properties(startup_version startup_timer PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
