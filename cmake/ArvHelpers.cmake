include(ArvVersionRecord)

# arv_add_library(<name> [SOURCES ...] [EXCLUDE ...] [DEPS ...] [LAYER layer])
#   One static library per folder. DEPS are other targets (public), e.g.
#   pkg-config imported targets created with pkg_check_modules(... IMPORTED_TARGET).
#   Without SOURCES, every .cpp file of the folder but those in EXCLUDE is taken
#   (new files join on the next build). A folder that holds a second library
#   names its LAYER (cmake/ArvLayers.cmake); otherwise the folder is the layer.
function(arv_add_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(excluded IN LISTS ARG_EXCLUDE)
      list(REMOVE_ITEM ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_LAYER)
    set_target_properties(${name} PROPERTIES ARV_LAYER ${ARG_LAYER})
  endif()
endfunction()

# arv_add_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds])
#   A GoogleTest executable, registered test by test in CTest. Each test runs in
#   its own temporary HOME/XDG/registry folders so nothing touches the user's.
function(arv_add_test name)
  _arv_add_gtest(${name} arv_test_main ${ARGN})
endfunction()

# arv_add_qt_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT seconds]
#                 [XVFB gtest-filter])
#   A GoogleTest executable for Qt windows, with the Qt test entry: each test
#   runs on the offscreen platform in its own temporary folders. XVFB names
#   tests that also run once under a virtual X server (xvfb-run -a), where
#   the real window system's platform plugin draws them.
function(arv_add_qt_test name)
  _arv_add_gtest(${name} arv_qt_test_main ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${ARGN})
endfunction()

# The executable of either kind with its entry library, registered in CTest.
function(_arv_add_gtest name entry)
  cmake_parse_arguments(ARG "" "TIMEOUT;XVFB" "SOURCES;DEPS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  arv_add_version_record(${name} FILE_DESCRIPTION "Test suite ${name}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ${entry} arv_test_support GTest::gtest
                        GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Each suite carries the label of the module it tests (its folder under
  # tests/), and joins that module's tests_<module> target, so a run can build
  # and test some modules only: ctest -L engine.
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" module "${folder}")
  set_property(GLOBAL APPEND PROPERTY ARV_TEST_SUITES_${module} ${name})
  list(APPEND ARG_LABELS ${module})
  set(props TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  set(discovered ${props})
  if(ARG_ENVIRONMENT)
    list(APPEND discovered ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${discovered})
  if(ARG_XVFB)
    find_program(ARV_XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name}.xvfb
             COMMAND ${ARV_XVFB_RUN} -a $<TARGET_FILE:${name}> --gtest_filter=${ARG_XVFB})
    set_tests_properties(${name}.xvfb PROPERTIES ${props} ENVIRONMENT "QT_QPA_PLATFORM=xcb")
  endif()
endfunction()

# arv_add_shared_library(<name> SOURCES ... EXPORTS <version script> [DEPS ...])
#   A shared library built from our static libraries that shows the outside
#   only the names its version script lists as global: our code is compiled
#   with hidden visibility, and the symbols of the static libraries it links
#   (which were not) are made local, so its copy of the platform globals (window
#   and message tables, registry roots, the remote-message receiver) never
#   meets the copy of the program that loads it. The script should be an
#   anonymous one ({ global: Prefix_*; local: *; };), so that `nm -D
#   --defined-only` lists the exports and nothing else.
function(arv_add_shared_library name)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_EXPORTS)
    message(FATAL_ERROR "arv_add_shared_library(${name}) needs EXPORTS <version script>")
  endif()
  get_filename_component(script "${ARG_EXPORTS}" ABSOLUTE)
  add_library(${name} SHARED ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${script}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE
    "LINKER:--version-script=${script}"
    "LINKER:--exclude-libs,ALL")
  # Every name resolved at link time; the sanitizer run-time leaves some open.
  if(NOT ARV_SANITIZE)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
endfunction()

# arv_ship_program_data(<target>)
#   Puts the program's data files (the default menu background, the guide
#   that "Online Help" opens) beside the target in the build tree, where the
#   program looks for them first.
function(arv_ship_program_data target)
  get_property(background GLOBAL PROPERTY ARV_BACKGROUND_FILE)
  add_dependencies(${target} arv_background)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/background
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${background}
            $<TARGET_FILE_DIR:${target}>/background/arv.jpg
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/help
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/README.md
            $<TARGET_FILE_DIR:${target}>/help/README.md
    VERBATIM)
endfunction()
