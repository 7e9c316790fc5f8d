# Install rules, the Debian package (CPack), desktop integration (desktop entry, file type, icon,
# thumbnailer entry), manual pages and shell completion, and their tests.
#
# Installed layout under any prefix:
#   bin/tolp  bin/tolp2                          RUNPATH $ORIGIN/../lib/tolp
#   lib/tolp/libTOLP.so  libtolp_video.so  libtolp_player.so
#   share/applications/tolp.desktop  share/mime/packages/tolp.xml
#   share/tolp/magic/tolp  share/tolp/droid/tolp-signature.xml
#   share/thumbnailers/tolp.thumbnailer  share/icons/hicolor/{scalable,NxN}/apps/tolp.*
#   share/man/man1/tolp.1.gz  tolp2.1.gz
#   share/bash-completion/completions/tolp  share/zsh/vendor-completions/_tolp
#   share/doc/tolp/copyright  changelog.gz  examples/demo/
# The programs find lib/tolp from their own path (host/module_search.h), so the folder is never
# given to ldconfig and must stay "lib/tolp" beside "bin" whatever the platform's libdir is.

if(NOT (TOLP_WITH_QT AND TOLP_WITH_TOOLS))
  return()
endif()

set(TOLP_DIST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/dist)
set(TOLP_GENERATED_DIR ${CMAKE_BINARY_DIR}/dist)
set(TOLP_PRIVATE_LIBDIR lib/tolp)
file(MAKE_DIRECTORY ${TOLP_GENERATED_DIR}/man ${TOLP_GENERATED_DIR}/completions)

find_program(TOLP_GZIP gzip REQUIRED)
find_program(TOLP_RSVG_CONVERT rsvg-convert REQUIRED)

# ---------------------------------------------------------------------------------------------
# Manual pages and completions, generated from the tool's own command-line definition.
add_executable(tolp_cli_doc tools/cli_doc/main.cpp)
target_link_libraries(tolp_cli_doc PRIVATE tolp_tool)
set_target_properties(tolp_cli_doc PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/dist)

# Both pages take the version and the homepage here (a paragraph of SEE ALSO, a comment line
# while TOLP_HOMEPAGE is empty); tolp(1)'s @SYNOPSIS@ and @COMMANDS@ stay for the generator.
if(TOLP_HOMEPAGE)
  string(CONCAT TOLP_MAN_HOMEPAGE ".PP\nThe project's homepage:\n.UR ${TOLP_HOMEPAGE}\n.UE")
else()
  set(TOLP_MAN_HOMEPAGE [[.\" no homepage was given at build time]])
endif()
set(SYNOPSIS "@SYNOPSIS@")
set(COMMANDS "@COMMANDS@")
configure_file(${TOLP_DIST_DIR}/man/tolp.1.in ${TOLP_GENERATED_DIR}/man/tolp.1.in @ONLY)
add_custom_command(
  OUTPUT ${TOLP_GENERATED_DIR}/man/tolp.1.gz
  COMMAND tolp_cli_doc man ${TOLP_GENERATED_DIR}/man/tolp.1.in ${TOLP_GENERATED_DIR}/man/tolp.1
  COMMAND ${TOLP_GZIP} -9nf ${TOLP_GENERATED_DIR}/man/tolp.1
  DEPENDS tolp_cli_doc ${TOLP_GENERATED_DIR}/man/tolp.1.in
  COMMENT "Writing tolp(1) from the command-line definition")
configure_file(${TOLP_DIST_DIR}/man/tolp2.1.in ${TOLP_GENERATED_DIR}/man/tolp2.1.in @ONLY)
add_custom_command(
  OUTPUT ${TOLP_GENERATED_DIR}/man/tolp2.1.gz
  COMMAND ${TOLP_GZIP} -9nc ${TOLP_GENERATED_DIR}/man/tolp2.1.in > ${TOLP_GENERATED_DIR}/man/tolp2.1.gz
  DEPENDS ${TOLP_GENERATED_DIR}/man/tolp2.1.in
  COMMENT "Compressing tolp2(1)")
add_custom_command(
  OUTPUT ${TOLP_GENERATED_DIR}/completions/tolp ${TOLP_GENERATED_DIR}/completions/_tolp
  COMMAND tolp_cli_doc bash ${TOLP_GENERATED_DIR}/completions/tolp
  COMMAND tolp_cli_doc zsh ${TOLP_GENERATED_DIR}/completions/_tolp
  DEPENDS tolp_cli_doc
  COMMENT "Writing the bash and zsh completions from the command-line definition")
add_custom_command(
  OUTPUT ${TOLP_GENERATED_DIR}/changelog.gz
  COMMAND ${TOLP_GZIP} -9nc ${TOLP_DIST_DIR}/debian/changelog > ${TOLP_GENERATED_DIR}/changelog.gz
  DEPENDS ${TOLP_DIST_DIR}/debian/changelog)

# The icon in the hicolor sizes, drawn from its SVG.
set(TOLP_ICON_SIZES 16 22 24 32 48 64 128 256)
set(TOLP_ICON_PNGS)
foreach(size ${TOLP_ICON_SIZES})
  set(png ${TOLP_GENERATED_DIR}/icons/${size}x${size}/tolp.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLP_GENERATED_DIR}/icons/${size}x${size}
    COMMAND ${TOLP_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TOLP_DIST_DIR}/icons/tolp.svg
    DEPENDS ${TOLP_DIST_DIR}/icons/tolp.svg)
  list(APPEND TOLP_ICON_PNGS ${png})
endforeach()

add_custom_target(tolp_dist_files ALL DEPENDS
  ${TOLP_GENERATED_DIR}/man/tolp.1.gz ${TOLP_GENERATED_DIR}/man/tolp2.1.gz
  ${TOLP_GENERATED_DIR}/completions/tolp ${TOLP_GENERATED_DIR}/completions/_tolp
  ${TOLP_GENERATED_DIR}/changelog.gz ${TOLP_ICON_PNGS})

# ---------------------------------------------------------------------------------------------
# Install rules.
# Built with it too: a build-tree RUNPATH that install rewrites in place is padded with empty
# entries, and an empty entry is the current directory, so a program in the build tree would
# load a library of that name from wherever it is run.
set_target_properties(tolp tolp2 PROPERTIES INSTALL_RPATH "\$ORIGIN/../${TOLP_PRIVATE_LIBDIR}"
  BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS tolp tolp2 RUNTIME DESTINATION bin)
install(TARGETS TOLP tolp_video tolp_player LIBRARY DESTINATION ${TOLP_PRIVATE_LIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${TOLP_DIST_DIR}/tolp.desktop DESTINATION share/applications)
install(FILES ${TOLP_DIST_DIR}/tolp.xml DESTINATION share/mime/packages)
# The file command's fragment and the DROID-style signature, from tools/signature/format.json.
install(FILES ${TOLP_DIST_DIR}/magic/tolp DESTINATION share/tolp/magic)
install(FILES ${TOLP_DIST_DIR}/droid/tolp-signature.xml DESTINATION share/tolp/droid)
install(FILES ${TOLP_DIST_DIR}/tolp.thumbnailer DESTINATION share/thumbnailers)
install(FILES ${TOLP_DIST_DIR}/icons/tolp.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size ${TOLP_ICON_SIZES})
  install(FILES ${TOLP_GENERATED_DIR}/icons/${size}x${size}/tolp.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${TOLP_GENERATED_DIR}/man/tolp.1.gz ${TOLP_GENERATED_DIR}/man/tolp2.1.gz
  DESTINATION share/man/man1)
install(FILES ${TOLP_GENERATED_DIR}/completions/tolp
  DESTINATION share/bash-completion/completions)
install(FILES ${TOLP_GENERATED_DIR}/completions/_tolp DESTINATION share/zsh/vendor-completions)
install(FILES ${TOLP_DIST_DIR}/debian/copyright ${TOLP_GENERATED_DIR}/changelog.gz
  DESTINATION share/doc/tolp)
# The demo's sources, which tolp(1)'s pack example builds.
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/examples/demo DESTINATION share/doc/tolp/examples
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# ---------------------------------------------------------------------------------------------
# The Debian package: `make package` writes build/tolp_<version>_<arch>.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tolp developers")
set(CPACK_PACKAGE_CONTACT "Tolp developers <developers@tolp.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped as Debian's tools strip (dist/debian/strip.cmake); the ldconfig calls CPack adds for
# anything under /usr/lib are taken out again (dist/debian/drop_ldconfig.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${TOLP_DIST_DIR}/debian/strip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${TOLP_DIST_DIR}/debian/drop_ldconfig.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "player and tool for scripted multimedia presentations")
# Lines of at most 79 characters: CPack indents them and turns the empty ones into " .".
set(CPACK_PACKAGE_DESCRIPTION
  "Tolp plays scripted multimedia presentations (.tlp files: a header, a script
interpreted straight from its text, 16-colour pictures and 8-bit sounds) in a
window with mixed sound.

The command-line tool shows what a file holds, takes it apart into PNG, WAV
and text files, renders it to pictures, sound and video without a display,
opens it in the player, and packs new presentations from ordinary sources.

The package registers the file type of .tlp files with its icon, a desktop
entry and a thumbnailer entry, and brings manual pages and bash and zsh
completion.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
if(TOLP_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOLP_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no binary links but the programs need at run time: Qt's platform plugins (xcb, wayland)
# for the player, libsndfile and libnettle, which the tool binds on first use
# (tools/tolp/sndfile_shim.cpp, nettle_shim.cpp), and Python 3 for the package in its path.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "qt6-qpa-plugins, libsndfile1 (>= 1.0.31), libnettle8 (>= 3.4), python3:any")
# The Python package (cmake/python.cmake) imports numpy; its collections use Dask.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-distributed, python3-pandas")
# No shlibs file and no ldconfig trigger: lib/tolp is private to the programs.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# ---------------------------------------------------------------------------------------------
# Tests: an installed tree under a temporary prefix, and the package (its build, contents and
# lintian; as root in CI also apt install, use and removal). Exit code 77 is a skip.
add_test(NAME install.tree
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install.tree PROPERTIES LABELS install TIMEOUT 120 SKIP_RETURN_CODE 77)

add_test(NAME package.build
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/package_test.sh build ${CMAKE_BINARY_DIR})
add_test(NAME package.contents
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/package_test.sh contents ${CMAKE_BINARY_DIR})
add_test(NAME package.apt
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/package_test.sh apt ${CMAKE_BINARY_DIR})
set_tests_properties(package.build PROPERTIES LABELS package TIMEOUT 300
  FIXTURES_SETUP tolp_package)
set_tests_properties(package.contents package.apt PROPERTIES LABELS package TIMEOUT 300
  FIXTURES_REQUIRED tolp_package SKIP_RETURN_CODE 77 RESOURCE_LOCK tolp_package_install)
