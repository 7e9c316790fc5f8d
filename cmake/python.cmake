# The Python package `tolp` (python/tolp, ctypes over libtolp.so): its tests, its place in an
# installed tree (lib/python3/dist-packages, Debian's path for Python 3 packages; the package
# finds lib/tolp/libtolp.so from there) and the wheel of `make python`, which bundles the
# library.
set(TOLP_PYTHON /usr/bin/python3 CACHE FILEPATH "The Python 3 that runs the package's tests")
set(TOLP_PYTHON_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/python)

install(DIRECTORY ${TOLP_PYTHON_SOURCE}/tolp DESTINATION lib/python3/dist-packages
  FILES_MATCHING PATTERN "*.py" PATTERN "*.pyi" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# The wheel: the package and the library staged in build/python/stage, built by python3-build
# without isolation (setuptools and wheel from Debian), written to build/python/dist.
set(TOLP_WHEEL_STAGE ${CMAKE_BINARY_DIR}/python/stage)
set(TOLP_WHEEL_DIR ${CMAKE_BINARY_DIR}/python/dist)
file(GLOB_RECURSE TOLP_PYTHON_FILES CONFIGURE_DEPENDS ${TOLP_PYTHON_SOURCE}/*.py
  ${TOLP_PYTHON_SOURCE}/*.pyi)
add_custom_target(python_wheel
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOLP_WHEEL_STAGE} ${TOLP_WHEEL_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOLP_PYTHON_SOURCE} ${TOLP_WHEEL_STAGE}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tolp_capi> ${TOLP_WHEEL_STAGE}/tolp/libtolp.so
  COMMAND ${CMAKE_COMMAND} -E env TOLP_VERSION=${PROJECT_VERSION}
          ${TOLP_PYTHON} -m build --no-isolation --wheel --outdir ${TOLP_WHEEL_DIR} ${TOLP_WHEEL_STAGE}
  DEPENDS tolp_capi ${TOLP_PYTHON_FILES}
  COMMENT "Building the Python wheel in ${TOLP_WHEEL_DIR}"
  VERBATIM)

# The tests (pytest): the library and the tool of this build, named by absolute paths.
set(TOLP_PYTHON_TEST_ENV
  "PYTHONPATH=${TOLP_PYTHON_SOURCE}"
  "TOLP_LIBRARY=$<TARGET_FILE:tolp_capi>"
  "TOLP_TOOL=$<TARGET_FILE:tolp>"
  "TOLP_BUILD_DIR=${CMAKE_BINARY_DIR}"
  "TOLP_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}"
  "PYTHONDONTWRITEBYTECODE=1")
file(GLOB TOLP_PYTHON_TESTS CONFIGURE_DEPENDS tests/python/test_*.py)
foreach(test ${TOLP_PYTHON_TESTS})
  get_filename_component(test_name ${test} NAME_WE)
  string(REGEX REPLACE "^test_" "" test_name ${test_name})
  add_test(NAME python.${test_name}
    COMMAND ${TOLP_PYTHON} -m pytest -q -p no:cacheprovider ${test}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/python)
  set_tests_properties(python.${test_name} PROPERTIES LABELS python TIMEOUT 600
    ENVIRONMENT "${TOLP_PYTHON_TEST_ENV}")
endforeach()
# The collection tests start a cluster of worker processes: not beside each other.
if(TEST python.collections)
  set_tests_properties(python.collections PROPERTIES RUN_SERIAL TRUE)
endif()
add_test(NAME python.wheel
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/python/wheel_test.sh ${CMAKE_BINARY_DIR} ${TOLP_PYTHON})
set_tests_properties(python.wheel PROPERTIES LABELS python TIMEOUT 300 SKIP_RETURN_CODE 77)
